// What the run needs to know about files beyond reading them.
#pragma once

#include <cstdio>

#include "file_handle.h"

namespace twr {

// Opens path for reading in binary mode when it names a regular file (links
// followed); a null handle for anything else: a path that cannot be opened,
// a directory, a pipe, a device, a socket, and on Windows NUL, consoles and
// named pipes. The analysis reads its input at offsets of its choosing, which
// a stream cannot give, and a pipe with no writer is never waited on.
FileHandle OpenInputFile(const char* path);

// True when path names the very file the stream has open: the same path, a
// hard link or a symbolic link to it. A path that does not exist is not.
bool PathIsStreamFile(const char* path, std::FILE* stream);

}  // namespace twr
