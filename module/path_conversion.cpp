#include "path_conversion.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwchar>
#endif

namespace twr {

bool Utf16ToUtf8(const char16_t* wide, std::string& narrow) {
    narrow.clear();
    size_t units = 0;
    while (wide[units] != 0) ++units;
    std::string out;
    out.reserve(3 * units + 1);  // a unit never needs more than 3 bytes; a pair of units needs 4
    for (size_t i = 0; i < units; ++i) {
        char32_t cp = wide[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low = i + 1 < units ? wide[i + 1] : 0;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    narrow = std::move(out);
    return true;
}

#if defined(_WIN32)
bool WideToAnsi(const wchar_t* wide, std::string& narrow) {
    const size_t units = std::wcslen(wide);
    narrow.assign(2 * (units + 1), '\0');
    int written = WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), static_cast<int>(narrow.size()),
                                      nullptr, nullptr);
    if (written <= 0) {
        narrow.clear();
        return false;
    }
    narrow.resize(static_cast<size_t>(written) - 1);  // without the terminator
    return true;
}
#endif

}  // namespace twr
