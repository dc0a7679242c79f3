#include "sample_decoder.h"

#include "wave_format.h"

namespace twr {

int64_t DecodeSampleBytes(const unsigned char* bytes, unsigned bitsPerSample) {
    switch (bitsPerSample) {
        case 8: return Decode8(bytes);
        case 16: return Decode16(bytes);
        case 24: return Decode24(bytes);
        case 32: return Decode32(bytes);
        default: break;
    }
    uint32_t v = 0;
    unsigned count = SampleByteCount(bitsPerSample);
    for (unsigned i = 0; i < count && i < 4; ++i) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    return v;
}

bool IsFloatData(const WaveScan& scan) {
    if (!scan.haveFormat) return false;
    if (scan.format.formatCode == kFormatIeeeFloat) return true;
    return scan.format.formatCode == kExtensibleFormatCode && scan.haveExtension &&
           SubFormatCode(scan.extension) == kFormatIeeeFloat;
}

int64_t DecodeSample(std::FILE* stream, unsigned bitsPerSample) {
    unsigned char bytes[4] = {};
    unsigned count = SampleByteCount(bitsPerSample);
    if (count > sizeof bytes) count = sizeof bytes;
    if (std::fread(bytes, 1, count, stream) < count) return 0;
    return DecodeSampleBytes(bytes, bitsPerSample);
}

}  // namespace twr
