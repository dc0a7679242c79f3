// What the run needs to know about files beyond reading them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>

#include "byte_source.h"
#include "file_handle.h"

namespace twr {

// Which file a path or an open stream reaches (links followed), to tell
// whether two names are one file: the same path, a hard link or a symbolic
// link. Kept, it spares asking again for each comparison.
struct FileIdentity {
    bool exists = false;  // false: nothing to compare, never the same as anything
    uint64_t device = 0;  // the device, or on Windows the volume's serial number
    uint64_t index = 0;   // the inode, or on Windows the file index
};

// An input file open for reading at offsets, closed with the object. As
// OpenInputFile opens it on POSIX systems it is a bare descriptor: a C
// stream's opening and closing each take the C library's lock on its list
// of streams, on which threads measuring many small files waited longer than
// they worked. On Windows, and over a stream the caller opened, it holds the
// stream.
class InputFile {
public:
    InputFile() = default;
    explicit InputFile(FileHandle stream) : stream_(std::move(stream)) {}
    InputFile(InputFile&& other) noexcept { *this = std::move(other); }
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() { Close(); }

    explicit operator bool() const { return descriptor_ >= 0 || stream_; }
    // Reads at offsets; a stream's position is left alone where it can be.
    ByteSource Source() const;
    // The file's size in bytes, or negative when the file does not tell.
    int64_t Size() const;
    FileIdentity Identity() const;
    // The system's descriptor of the open file, or -1 where there is none.
    int Descriptor() const;
    // Of an empty InputFile from OpenInputFile: the errno that says why
    // (EISDIR for a folder); 0 when none does (a pipe, a device).
    int Error() const { return error_; }

private:
    friend InputFile OpenInputFile(const char* path);
    void Close();

    int descriptor_ = -1;
    // Of a descriptor: as the system told them when the file was opened.
    int64_t size_ = -1;
    FileIdentity identity_;
    FileHandle stream_;
    int error_ = 0;
};

// Opens path for reading in binary mode when it names a regular file (links
// followed); an empty InputFile for anything else: a path that cannot be
// opened, a directory, a pipe, a device, a socket, and on Windows NUL,
// consoles and named pipes. The analysis reads its input at offsets of its
// choosing, which a pipe cannot give, and a pipe with no writer is never
// waited on.
InputFile OpenInputFile(const char* path);

FileIdentity IdentityOfPath(const char* path);
FileIdentity IdentityOfStream(std::FILE* stream);

inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.exists && b.exists && a.device == b.device && a.index == b.index;
}

// True when both paths name one existing file.
inline bool PathsNameSameFile(const char* a, const char* b) { return SameFile(IdentityOfPath(a), IdentityOfPath(b)); }

// True when path names the very file that is open. A path that does not
// exist is not.
inline bool PathIsInputFile(const char* path, const InputFile& file) {
    return SameFile(IdentityOfPath(path), file.Identity());
}

}  // namespace twr
