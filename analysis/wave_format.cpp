#include "wave_format.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace twr {

uint16_t ReadLE16(std::FILE* stream) {
    unsigned char b[2];
    return std::fread(b, 1, sizeof b, stream) == sizeof b ? BytesToU16(b) : 0;
}

uint32_t ReadLE32(std::FILE* stream) {
    unsigned char b[4];
    return std::fread(b, 1, sizeof b, stream) == sizeof b ? BytesToU32(b) : 0;
}

bool ReadChunkId(std::FILE* stream, char id[4]) {
    return std::fread(id, 1, 4, stream) == 4;
}

int SeekStream(std::FILE* stream, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(stream, offset, whence);
#else
    return fseeko(stream, static_cast<off_t>(offset), whence);
#endif
}

int64_t TellStream(std::FILE* stream) {
#if defined(_WIN32)
    return _ftelli64(stream);
#else
    return static_cast<int64_t>(ftello(stream));
#endif
}

int64_t StreamSize(std::FILE* stream) {
#if !defined(_WIN32)
    // Asked of the system: a seek to the end would have the stream read the
    // file's last block there and then.
    struct stat st {};
    const int fd = fileno(stream);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return static_cast<int64_t>(st.st_size);
#endif
    if (SeekStream(stream, 0, SEEK_END) != 0) return -1;
    return TellStream(stream);
}

void SkipBytes(std::FILE* stream, uint64_t count) {
    if (count == 0) return;
    // Chunk sizes are at most 2^32, so the offset always fits a signed 64-bit seek.
    if (SeekStream(stream, static_cast<int64_t>(count), SEEK_CUR) == 0) return;
    // Streams that cannot seek (pipes, memory streams past their end) are read
    // through instead, so the walk still lands where the chunk ends or at EOF.
    unsigned char scratch[4096];
    while (count > 0) {
        size_t want = count < sizeof scratch ? static_cast<size_t>(count) : sizeof scratch;
        size_t got = std::fread(scratch, 1, want, stream);
        count -= got;
        if (got < want) return;
    }
}

void SkipChunkBody(std::FILE* stream, uint32_t size) {
    SkipBytes(stream, PaddedChunkSize(size));
}

}  // namespace twr
