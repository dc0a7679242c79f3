#include "byte_source.h"

#include "wave_format.h"

namespace twr {

namespace {

size_t ReadStream(void* context, uint64_t offset, unsigned char* buffer, size_t size) {
    auto* stream = static_cast<std::FILE*>(context);
    // Offsets are file positions, at most 2^32 past a 32-bit chunk size, so they fit a signed seek.
    const auto at = static_cast<int64_t>(offset);
    if (TellStream(stream) != at && SeekStream(stream, at, SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, size, stream);
}

}  // namespace

ByteSource StreamByteSource(std::FILE* stream) { return ByteSource{stream, ReadStream}; }

size_t ReadFully(const ByteSource& source, uint64_t offset, unsigned char* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        size_t n = source.read(source.context, offset + got, buffer + got, size - got);
        if (n == 0) break;
        got += n;
    }
    return got;
}

}  // namespace twr
