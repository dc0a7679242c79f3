// The extension of a "fmt " chunk in the EXTENSIBLE form (format code
// 0xFFFE): the bytes after the first 16 of its body.
#pragma once

#include <cstddef>
#include <cstdint>

namespace twr {

constexpr uint16_t kExtensibleFormatCode = 0xFFFE;
// The body of an EXTENSIBLE "fmt " chunk: 16 bytes of format, a 2-byte size
// of what follows (at least 22), then those 22 bytes.
constexpr size_t kExtensibleBodySize = 40;

struct WaveFormatExtension {
    uint16_t cbSize = 0;              // bytes after the size field, as stored
    uint16_t validBitsPerSample = 0;  // bits of each sample that carry signal
    uint32_t channelMask = 0;         // speaker positions, one bit each
    unsigned char subFormat[16] = {};  // the GUID, as stored
};

// Reads the extension from the first size bytes of a format chunk's body
// (as many of them as the file held). False, with ext untouched, unless the
// format code is 0xFFFE, cbSize is at least 22 and all 40 bytes are there.
bool ReadFormatExtension(const unsigned char* body, size_t size, WaveFormatExtension& ext);

// The sub-format GUID's first two bytes as a format code (1 = PCM, 3 = IEEE
// float, ...) when the rest of it is the standard tail that turns a format
// code into a GUID; 0 for any other GUID.
uint16_t SubFormatCode(const WaveFormatExtension& ext);

}  // namespace twr
