// Where the statistics pass takes its bytes from, and who may watch them go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace twr {

// Reads up to size bytes at an absolute file offset into buffer and returns
// the count read; 0 at the end of the file or on an error. The pass reads
// from the stream that the scan walked, so both see one and the same file.
struct ByteSource {
    void* context;
    size_t (*read)(void* context, uint64_t offset, unsigned char* buffer, size_t size);
};

// A source over an open stream (which the caller keeps open and closes). It
// seeks only when a read does not start where the last one ended.
ByteSource StreamByteSource(std::FILE* stream);

// Reads until size bytes have arrived or the source gives no more; returns
// the count.
size_t ReadFully(const ByteSource& source, uint64_t offset, unsigned char* buffer, size_t size);

// Handed every block of sample bytes the statistics pass reads, in file
// order, from the first byte of the measured data chunk's body on: exactly
// the bytes decoded as samples (never the zeros counted past the end of the
// file). A frame or a sample may be split between two blocks.
struct BlockObserver {
    void* context;
    void (*observe)(void* context, const unsigned char* bytes, size_t size);
};

}  // namespace twr
