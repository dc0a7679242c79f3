#include "file_identity.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace twr {

#if defined(_WIN32)

namespace {

bool HandleIdentity(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    return h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
}

}  // namespace

bool StreamIsDirectory(std::FILE* stream) {
    BY_HANDLE_FILE_INFORMATION info;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return HandleIdentity(h, info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool PathIsStreamFile(const char* path, std::FILE* stream) {
    BY_HANDLE_FILE_INFORMATION open;
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (!HandleIdentity(h, open)) return false;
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

bool StreamIsDirectory(std::FILE* stream) {
    struct stat st;
    return fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathIsStreamFile(const char* path, std::FILE* stream) {
    struct stat open, named;
    if (fstat(fileno(stream), &open) != 0 || stat(path, &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

#endif

}  // namespace twr
