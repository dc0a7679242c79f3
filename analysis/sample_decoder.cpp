#include "sample_decoder.h"

#include "wave_format.h"

namespace twr {

int64_t DecodeSampleBytes(const unsigned char* bytes, unsigned bitsPerSample) {
    switch (bitsPerSample) {
        case 8: return int64_t{bytes[0]} - 128;
        case 16: return static_cast<int16_t>(BytesToU16(bytes));
        case 24: return static_cast<int32_t>(BytesToU24(bytes) << 8) >> 8;
        case 32: return static_cast<int32_t>(BytesToU32(bytes));
        default: break;
    }
    uint32_t v = 0;
    unsigned count = SampleByteCount(bitsPerSample);
    for (unsigned i = 0; i < count && i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return v;
}

int64_t DecodeSample(std::FILE* stream, unsigned bitsPerSample) {
    unsigned char bytes[4] = {};
    unsigned count = SampleByteCount(bitsPerSample);
    if (count > sizeof bytes) count = sizeof bytes;
    if (std::fread(bytes, 1, count, stream) < count) return 0;
    return DecodeSampleBytes(bytes, bitsPerSample);
}

}  // namespace twr
