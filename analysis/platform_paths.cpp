#include "platform_paths.h"

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace twr {

namespace {

std::atomic<bool> utf8Paths{false};

}  // namespace

void UseUtf8Paths() { utf8Paths.store(true, std::memory_order_relaxed); }

bool PathsAreUtf8() { return utf8Paths.load(std::memory_order_relaxed); }

#if defined(_WIN32)

std::wstring WidePath(const std::string& path) {
    const UINT codePage = PathsAreUtf8() ? CP_UTF8 : CP_ACP;
    const int size = static_cast<int>(path.size());
    const int units = MultiByteToWideChar(codePage, 0, path.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    if (units > 0) MultiByteToWideChar(codePage, 0, path.data(), size, wide.data(), units);
    return wide;
}

std::string Utf8Of(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytes, nullptr, nullptr);
    utf8.pop_back();  // the terminator
    return utf8;
}

std::FILE* OpenPath(const char* path, const char* mode) {
    if (!PathsAreUtf8()) return std::fopen(path, mode);
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(WidePath(path).c_str(), wideMode.c_str());
}

// Through the system's conversions rather than the library's, which throw on
// what is not UTF-8 (a list in another encoding) or on an unpaired surrogate
// in a name: such a name becomes U+FFFD, and the file fails as an input.
std::filesystem::path FsPath(const std::string& path) {
    if (!PathsAreUtf8()) return std::filesystem::path(path);
    return std::filesystem::path(WidePath(path));
}

std::string PathText(const std::filesystem::path& path) {
    if (!PathsAreUtf8()) return path.string();
    return Utf8Of(path.c_str());
}

#else

std::FILE* OpenPath(const char* path, const char* mode) { return std::fopen(path, mode); }

std::filesystem::path FsPath(const std::string& path) { return std::filesystem::path(path); }

std::string PathText(const std::filesystem::path& path) { return path.string(); }

#endif

}  // namespace twr
