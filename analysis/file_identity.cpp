#include "file_identity.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace twr {

#if defined(_WIN32)

namespace {

HANDLE StreamHandle(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool HandleIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
}

}  // namespace

FileHandle OpenInputFile(const char* path) {
    // Opening a device, a console or a pipe never waits here; what it gives is told by its type.
    FileHandle in = OpenFile(path, "rb");
    if (!in) return in;
    HANDLE h = StreamHandle(in.get());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !HandleIdentity(h, info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileHandle();
    return in;
}

bool PathIsStreamFile(const char* path, std::FILE* stream) {
    BY_HANDLE_FILE_INFORMATION open;
    if (!HandleIdentity(StreamHandle(stream), open)) return false;
    HANDLE other = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION named;
    bool same = HandleIdentity(other, named) &&
                named.dwVolumeSerialNumber == open.dwVolumeSerialNumber &&
                named.nFileIndexHigh == open.nFileIndexHigh && named.nFileIndexLow == open.nFileIndexLow;
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    return same;
}

#else

FileHandle OpenInputFile(const char* path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return FileHandle();
    struct stat st;
    int flags = fcntl(fd, F_GETFL);
    std::FILE* stream = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        stream = fdopen(fd, "rb");
    if (!stream) close(fd);
    return FileHandle(stream);
}

bool PathIsStreamFile(const char* path, std::FILE* stream) {
    struct stat open, named;
    if (fstat(fileno(stream), &open) != 0 || stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

#endif

}  // namespace twr
