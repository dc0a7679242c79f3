#include "format_extension.h"

#include <cstring>

#include "wave_format.h"

namespace twr {

namespace {

// Bytes 2 to 15 of every GUID that stands for a 16-bit format code:
// XXXXXXXX-0000-0010-8000-00AA00389B71 with Data1 below 2^16, as stored.
constexpr unsigned char kFormatCodeGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

bool ReadFormatExtension(const unsigned char* body, size_t size, WaveFormatExtension& ext) {
    if (size < kExtensibleBodySize || BytesToU16(body) != kExtensibleFormatCode) return false;
    const uint16_t cbSize = BytesToU16(body + 16);
    if (cbSize < kExtensibleBodySize - 18) return false;
    ext.cbSize = cbSize;
    ext.validBitsPerSample = BytesToU16(body + 18);
    ext.channelMask = BytesToU32(body + 20);
    std::memcpy(ext.subFormat, body + 24, sizeof ext.subFormat);
    return true;
}

uint16_t SubFormatCode(const WaveFormatExtension& ext) {
    if (std::memcmp(ext.subFormat + 2, kFormatCodeGuidTail, sizeof kFormatCodeGuidTail) != 0) return 0;
    return BytesToU16(ext.subFormat);
}

}  // namespace twr
