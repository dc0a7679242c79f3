#include "atomic_file.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace twr::cli {

namespace {

std::atomic<unsigned> nextTemporary{0};
std::atomic<bool> unnamedAllowed{true};

void RemovePath(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(FsPath(path), ec);
}

std::string TemporaryName(const std::string& target, unsigned attempt) {
    const std::filesystem::path path = FsPath(target);
#if defined(_WIN32)
    const unsigned long process = static_cast<unsigned long>(_getpid());
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    // Room for the suffix within a file name's 255 bytes, cut where a character begins.
    std::string stem = PathText(path.filename());
    size_t cut = std::min<size_t>(stem.size(), 200);
    while (cut > 0 && cut < stem.size() && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    const std::string name = "." + stem + "." + std::to_string(process) + "-" + std::to_string(attempt) + ".tmp";
    return PathText(path.parent_path() / FsPath(name));
}

// The first of the target's temporary names that claim(name) takes (true),
// trying the next one while a name is taken (EEXIST); empty when claim
// fails otherwise or no name was free.
template <class Claim>
std::string ClaimTemporaryName(const std::string& target, Claim claim) {
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = TemporaryName(target, nextTemporary++);
        if (claim(name)) return name;
        if (errno != EEXIST) break;
    }
    return {};
}

// A new file only (another run's temporary is never taken over), with the
// permissions fopen(..., "w") would give.
int CreateExclusive(const std::string& path, bool text) {
#if defined(_WIN32)
    return _wopen(WidePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | (text ? _O_TEXT : _O_BINARY),
                  _S_IREAD | _S_IWRITE);
#else
    (void)text;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

#if defined(O_TMPFILE)
// A file without a name in the target's folder, named only at the commit:
// creating it does not lock the folder against the other threads' creates,
// and a killed run leaves nothing behind. -1 where the file system or the
// system has no such files (the caller then takes a temporary name).
int CreateUnnamed(const std::string& target) {
    // The commit names the file through /proc, which not every system mounts.
    static const bool canName = access("/proc/self/fd", X_OK) == 0;
    if (!canName || !unnamedAllowed.load(std::memory_order_relaxed)) return -1;
    std::filesystem::path folder = std::filesystem::path(target).parent_path();
    if (folder.empty()) folder = ".";
    return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

// Gives the unnamed file of fd the name `to`, replacing a file there.
bool NameUnnamed(int fd, const std::string& to) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
    // A report there already: linked under a temporary name, then renamed over it.
    const std::string name = ClaimTemporaryName(to, [&](const std::string& n) {
        return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, n.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (name.empty()) return false;
    if (RenameOver(name, to)) return true;
    RemovePath(name);
    return false;
}
#endif

}  // namespace

void AllowUnnamedFiles(bool allow) { unnamedAllowed.store(allow, std::memory_order_relaxed); }

PendingFile::~PendingFile() {
    if (temporary.empty()) return;
    stream.reset();
    RemovePath(temporary);
}

bool IsWindowsNullDevice(const std::string& path) {
    std::string_view name = path;
    if (name.ends_with(':')) name.remove_suffix(1);
    // The last part: after the last separator, or a drive's colon ("C:NUL").
    if (const size_t cut = name.find_last_of("/\\:"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
    while (name.ends_with('.') || name.ends_with(' ')) name.remove_suffix(1);
    return name.size() == 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'N' &&
           std::toupper(static_cast<unsigned char>(name[1])) == 'U' &&
           std::toupper(static_cast<unsigned char>(name[2])) == 'L';
}

bool IsNullDevice(const std::string& path) {
#if defined(_WIN32)
    return IsWindowsNullDevice(path);
#else
    (void)path;
    return false;
#endif
}

bool WrittenInPlace(const std::string& target) {
    if (IsNullDevice(target)) return true;
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(FsPath(target), ec).type();
    return !ec && type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::regular;
}

std::string WholeTarget(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(FsPath(path), ec)) return path;
    const std::filesystem::path resolved = std::filesystem::canonical(FsPath(path), ec);
    if (ec || !std::filesystem::is_regular_file(resolved, ec)) return path;
    return PathText(resolved);
}

bool CreatePendingFile(const std::string& target, bool text, PendingFile& file) {
    file.target = target;
    if (WrittenInPlace(target)) {
        file.stream = OpenFile(target.c_str(), text ? "w" : "wb");
        return file.stream != nullptr;
    }
#if defined(O_TMPFILE)
    if (const int fd = CreateUnnamed(target); fd >= 0) {
        file.stream.reset(fdopen(fd, text ? "w" : "wb"));
        if (!file.stream) {
            close(fd);
            return false;
        }
        file.unnamed = true;
        return true;
    }
#endif
    int fd = -1;
    std::string name = ClaimTemporaryName(target, [&](const std::string& n) {
        fd = CreateExclusive(n, text);
        return fd >= 0;
    });
    if (name.empty()) return false;
#if defined(_WIN32)
    std::FILE* stream = _fdopen(fd, text ? "w" : "wb");
#else
    std::FILE* stream = fdopen(fd, text ? "w" : "wb");
#endif
    file.temporary = std::move(name);
    if (!stream) {
#if defined(_WIN32)
        _close(fd);
#else
        close(fd);
#endif
        return false;  // the destructor removes the name
    }
    file.stream.reset(stream);
    return true;
}

bool CommitPendingFile(PendingFile& file) {
    if (!file.stream) return false;
#if defined(O_TMPFILE)
    if (file.unnamed) {
        // Named once all is written; a close that fails after that takes the name back.
        const bool named = std::fflush(file.stream.get()) == 0 && NameUnnamed(fileno(file.stream.get()), file.target);
        const bool closed = std::fclose(file.stream.release()) == 0;
        if (named && !closed) RemovePath(file.target);
        return named && closed;
    }
#endif
    // Buffered writes may fail only at the close, so its result counts too.
    const bool closed = std::fclose(file.stream.release()) == 0;
    if (file.temporary.empty()) return closed;
    if (!closed || !RenameOver(file.temporary, file.target)) return false;  // the destructor removes it
    file.temporary.clear();
    return true;
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace twr::cli
