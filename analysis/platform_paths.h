// How a path held as a string reaches the system. Elsewhere than Windows a
// path is bytes, passed on as they are. On Windows the exported entry hands
// the analysis paths in the ANSI code page, which the narrow calls (fopen,
// CreateFileA) take unchanged; the command-line tool holds its paths in
// UTF-8, so that any name can be given, and has them opened through the
// wide (UTF-16) calls.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace twr {

// From now on every path is UTF-8 (on Windows; elsewhere nothing changes).
// The tool's choice, made once at its start before any file is opened.
void UseUtf8Paths();
bool PathsAreUtf8();

// std::fopen of a path as the process holds paths.
std::FILE* OpenPath(const char* path, const char* mode);

// A path held as a string as std::filesystem takes it, and back: on Windows
// std::filesystem reads a plain string in the ANSI code page.
std::filesystem::path FsPath(const std::string& path);
std::string PathText(const std::filesystem::path& path);

#if defined(_WIN32)
// The UTF-16 form of a path held as a string, for the wide calls.
std::wstring WidePath(const std::string& path);
// UTF-16 text (arguments, names the system gives) as UTF-8.
std::string Utf8Of(const wchar_t* text);
#endif

}  // namespace twr
