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
    return UnsignedOfBytes(bytes, SampleByteCount(bitsPerSample));
}

bool IsFloatData(const WaveScan& scan) {
    if (!scan.haveFormat) return false;
    if (scan.format.formatCode == kFormatIeeeFloat) return true;
    return scan.format.formatCode == kExtensibleFormatCode && scan.haveExtension &&
           SubFormatCode(scan.extension) == kFormatIeeeFloat;
}

int64_t DecodeSample(const ByteSource& source, uint64_t& offset, unsigned bitsPerSample) {
    unsigned char bytes[4] = {};
    const size_t count = SampleByteCount(bitsPerSample) < sizeof bytes ? SampleByteCount(bitsPerSample) : sizeof bytes;
    const size_t got = ReadFully(source, offset, bytes, count);
    offset += got;
    return got < count ? 0 : DecodeSampleBytes(bytes, bitsPerSample);
}

}  // namespace twr
