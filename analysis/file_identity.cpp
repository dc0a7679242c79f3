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

bool HandleInformation(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
}

FileIdentity IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!HandleInformation(h, info)) return {};
    return {true, info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

FileHandle OpenInputFile(const char* path) {
    // Opening a device, a console or a pipe never waits here; what it gives is told by its type.
    FileHandle in = OpenFile(path, "rb");
    if (!in) return in;
    HANDLE h = StreamHandle(in.get());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !HandleInformation(h, info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return FileHandle();
    return in;
}

FileIdentity IdentityOfPath(const char* path) {
    // No access asked, so files open elsewhere and folders can be identified too.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FileIdentity identity = IdentityOfHandle(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return identity;
}

FileIdentity IdentityOfStream(std::FILE* stream) { return IdentityOfHandle(StreamHandle(stream)); }

#else

namespace {

FileIdentity IdentityOfStat(int status, const struct stat& st) {
    if (status != 0) return {};
    return {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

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

FileIdentity IdentityOfPath(const char* path) {
    struct stat st;
    int status = stat(path, &st);
    return IdentityOfStat(status, st);
}

FileIdentity IdentityOfStream(std::FILE* stream) {
    struct stat st;
    int status = fstat(fileno(stream), &st);
    return IdentityOfStat(status, st);
}

#endif

}  // namespace twr
