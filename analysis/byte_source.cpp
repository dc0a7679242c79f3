#include "byte_source.h"

#include "wave_format.h"

#if !defined(_WIN32)
#include <cerrno>
#include <cstdint>

#include <unistd.h>
#endif

namespace twr {

namespace {

#if !defined(_WIN32)
ssize_t ReadAt(int fd, uint64_t offset, unsigned char* buffer, size_t size) {
    ssize_t n;
    do {
        n = pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

size_t ReadDescriptor(void* context, uint64_t offset, unsigned char* buffer, size_t size) {
    const ssize_t n = ReadAt(static_cast<int>(reinterpret_cast<intptr_t>(context)), offset, buffer, size);
    return n > 0 ? static_cast<size_t>(n) : 0;
}
#endif

size_t ReadStream(void* context, uint64_t offset, unsigned char* buffer, size_t size) {
    auto* stream = static_cast<std::FILE*>(context);
#if !defined(_WIN32)
    // A file is read at the offset in one call of its own: through the
    // stream, a read that starts off the stream's blocks costs a seek and a
    // read more, which for a batch of small files is a fifth of their reads.
    if (const int fd = fileno(stream); fd >= 0) {
        const ssize_t n = ReadAt(fd, offset, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != ESPIPE) return 0;  // as a failed read of the stream gives
    }
#endif
    // Offsets are file positions, at most 2^32 past a 32-bit chunk size, so they fit a signed seek.
    const auto at = static_cast<int64_t>(offset);
    if (TellStream(stream) != at && SeekStream(stream, at, SEEK_SET) != 0) return 0;
    return std::fread(buffer, 1, size, stream);
}

}  // namespace

ByteSource StreamByteSource(std::FILE* stream) { return ByteSource{stream, ReadStream}; }

#if !defined(_WIN32)
ByteSource DescriptorByteSource(int descriptor) {
    return ByteSource{reinterpret_cast<void*>(static_cast<intptr_t>(descriptor)), ReadDescriptor};
}
#endif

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
