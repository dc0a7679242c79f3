// What the run needs to know about files beyond reading them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "file_handle.h"

namespace twr {

// Opens path for reading in binary mode when it names a regular file (links
// followed); a null handle for anything else: a path that cannot be opened,
// a directory, a pipe, a device, a socket, and on Windows NUL, consoles and
// named pipes. The analysis reads its input at offsets of its choosing, which
// a stream cannot give, and a pipe with no writer is never waited on.
FileHandle OpenInputFile(const char* path);

// Which file a path or an open stream reaches (links followed), to tell
// whether two names are one file: the same path, a hard link or a symbolic
// link. Kept, it spares asking again for each comparison.
struct FileIdentity {
    bool exists = false;  // false: nothing to compare, never the same as anything
    uint64_t device = 0;  // the device, or on Windows the volume's serial number
    uint64_t index = 0;   // the inode, or on Windows the file index
};

FileIdentity IdentityOfPath(const char* path);
FileIdentity IdentityOfStream(std::FILE* stream);

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.exists && b.exists && a.device == b.device && a.index == b.index;
}

// True when both paths name one existing file.
inline bool PathsNameSameFile(const char* a, const char* b) { return SameFile(IdentityOfPath(a), IdentityOfPath(b)); }

// True when path names the very file the stream has open. A path that does
// not exist is not.
inline bool PathIsStreamFile(const char* path, std::FILE* stream) {
    return SameFile(IdentityOfPath(path), IdentityOfStream(stream));
}

}  // namespace twr
