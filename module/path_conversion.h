// Conversion of the entry's wide paths to the narrow form fopen takes.
#pragma once

#include <string>

namespace twr {

// UTF-16 to UTF-8, surrogate pairs joined. An unpaired surrogate fails the
// conversion and leaves narrow empty, so the open of that path fails.
bool Utf16ToUtf8(const char16_t* wide, std::string& narrow);

#if defined(_WIN32)
// To the ANSI code page, as fopen takes it on Windows: two bytes per code
// unit, no default-character options. A failed conversion leaves narrow
// empty; a character the code page cannot hold does not open.
bool WideToAnsi(const wchar_t* wide, std::string& narrow);
#endif

}  // namespace twr
