// Where the statistics pass takes its bytes from, and who may watch them go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace twr {

// Reads up to size bytes at an absolute file offset into buffer and returns
// the count read; 0 at the end of the file or on an error. The pass reads
// from the stream that the scan walked, so both see one and the same file.
//
// view, when given, lends bytes in place instead: a pointer to the size bytes
// at offset, followed by at least kViewSlack more readable ones, or nullptr
// when it cannot (the caller then reads). Lent bytes stay readable until the
// caller has been lent bytes kViewLastsBytes past their end, and until the
// pass ends; memory the source holds stays flat however large the file.
//
// team, when given with view, runs task(argument, i) for every i below count
// and returns when all have returned: on threads beside the caller's, so that
// the channels of lent bytes, and stretches of each, are measured side by side.
//
// intact, when given with view, takes the file offset after the last byte the
// pass took and returns the offset after the last one that was the file's:
// lent bytes that another program cut off the file meanwhile read as zeros.
struct TaskTeam {
    void* context;
    void (*run)(void* context, size_t count, void (*task)(void* argument, size_t index), void* argument);
    size_t threads = 1;  // that run tasks at once, the caller's included
};

struct ByteSource {
    void* context;
    size_t (*read)(void* context, uint64_t offset, unsigned char* buffer, size_t size);
    const unsigned char* (*view)(void* context, uint64_t offset, size_t size) = nullptr;
    const TaskTeam* team = nullptr;
    uint64_t (*intact)(void* context, uint64_t end) = nullptr;
};

constexpr size_t kViewSlack = 128;
constexpr uint64_t kViewLastsBytes = 4 << 20;

// A source over an open stream (which the caller keeps open and closes). A
// stream with a descriptor is read at offsets and never moved; others seek
// only when a read does not start where the last one ended.
ByteSource StreamByteSource(std::FILE* stream);

#if !defined(_WIN32)
// A source over an open descriptor (which the caller keeps open and closes),
// read at offsets.
ByteSource DescriptorByteSource(int descriptor);
#endif

// Reads until size bytes have arrived or the source gives no more; returns
// the count.
size_t ReadFully(const ByteSource& source, uint64_t offset, unsigned char* buffer, size_t size);

// Handed every block of sample bytes the statistics pass reads, in file
// order, from the first byte of the measured data chunk's body on: exactly
// the bytes decoded as samples (never the zeros counted past the end of the
// file). A frame or a sample may be split between two blocks.
//
// lasting, when given, is called in place of observe for blocks that the
// source lent in place: they stay readable as a view's bytes do, so the
// observer may keep pointers into them instead of copying.
struct BlockObserver {
    void* context;
    void (*observe)(void* context, const unsigned char* bytes, size_t size);
    void (*lasting)(void* context, const unsigned char* bytes, size_t size) = nullptr;
};

// The start of an observer's work, made at its first block (the analysis
// has filled in the scan by then), or at its end when no block came: once.
class FirstBlockStart {
public:
    template <class Start>
    void operator()(Start&& start) {
        if (started_) return;
        start();
        started_ = true;
    }
    bool Started() const { return started_; }

private:
    bool started_ = false;
};

}  // namespace twr
