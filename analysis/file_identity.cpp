#include "file_identity.h"

#include "wave_format.h"

#include <cerrno>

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

InputFile OpenInputFile(const char* path) {
    // Opening a device, a console or a pipe never waits here; what it gives is told by its type.
    FileHandle in = OpenFile(path, "rb");
    InputFile refused;
    if (!in) {
        // The C library says EACCES of a folder; its reason is that it is one.
        const int error = errno;
        const DWORD attributes = GetFileAttributesA(path);
        const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        refused.error_ = error == EACCES && folder ? EISDIR : error;
        return refused;
    }
    HANDLE h = StreamHandle(in.get());
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !HandleInformation(h, info)) return refused;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        refused.error_ = EISDIR;
        return refused;
    }
    return InputFile(std::move(in));
}

FileIdentity IdentityOfPath(const char* path) {
    // No access asked, so files open elsewhere and folders can be identified too.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, flags = FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE h = PathsAreUtf8() ? CreateFileW(WidePath(path).c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr)
                              : CreateFileA(path, 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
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

InputFile OpenInputFile(const char* path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would wait for one.
    // Only regular files are kept, whose reads the flag does not change, so
    // it stays set rather than costing every input a call to clear it.
    InputFile file;
    file.descriptor_ = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.descriptor_ < 0) {
        file.error_ = errno;
        return file;
    }
    struct stat st;
    const int status = fstat(file.descriptor_, &st);
    if (status != 0 || !S_ISREG(st.st_mode)) {
        InputFile refused;
        refused.error_ = status == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
        return refused;
    }
    file.size_ = static_cast<int64_t>(st.st_size);
    file.identity_ = IdentityOfStat(status, st);
    return file;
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

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        Close();
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
        identity_ = other.identity_;
        stream_ = std::move(other.stream_);
        error_ = other.error_;
    }
    return *this;
}

void InputFile::Close() {
#if !defined(_WIN32)
    if (descriptor_ >= 0) close(descriptor_);
#endif
    descriptor_ = -1;
    stream_.reset();
}

ByteSource InputFile::Source() const {
#if !defined(_WIN32)
    if (descriptor_ >= 0) return DescriptorByteSource(descriptor_);
#endif
    return StreamByteSource(stream_.get());
}

int64_t InputFile::Size() const {
    if (descriptor_ >= 0) return size_;
    return stream_ ? StreamSize(stream_.get()) : -1;
}

FileIdentity InputFile::Identity() const {
    if (descriptor_ >= 0) return identity_;
    return stream_ ? IdentityOfStream(stream_.get()) : FileIdentity{};
}

int InputFile::Descriptor() const {
    if (descriptor_ >= 0) return descriptor_;
#if !defined(_WIN32)
    if (stream_) return fileno(stream_.get());
#endif
    return -1;
}

}  // namespace twr
