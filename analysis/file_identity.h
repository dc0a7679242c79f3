// What the run needs to know about files beyond reading them.
#pragma once

#include <cstdio>

namespace twr {

// True when the open stream is a directory (which fopen accepts on Linux).
bool StreamIsDirectory(std::FILE* stream);

// True when path names the very file the stream has open: the same path, a
// hard link or a symbolic link to it. A path that does not exist is not.
bool PathIsStreamFile(const char* path, std::FILE* stream);

}  // namespace twr
