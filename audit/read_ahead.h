// Reading ahead of the statistics pass on a thread of its own, so that for a
// large file the reading and the measuring overlap. The tool's alone: the
// library runs wholly on its caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "byte_source.h"
#include "wav_analysis.h"

#if !defined(_WIN32)
#define TWR_MAPS_FILES 1
#include "mapped_source.h"
#else
#define TWR_MAPS_FILES 0
#endif

namespace twr::cli {

// Reads bytes [offset, offset + size) of the stream behind `stream` into a
// small ring of blocks, ahead of the reader of Source(). Reads of Source()
// that do not follow on from the last one, or that go past the range, are
// served by the stream itself once the thread has stopped, so the bytes are
// always those of the stream.
class ReadAhead {
public:
    ReadAhead(const ByteSource& stream, uint64_t offset, uint64_t size);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    ByteSource Source() { return ByteSource{this, &ReadAhead::Read}; }

    // Files smaller than this are read directly: a thread would not pay.
    static constexpr uint64_t kWorthwhileBytes = 8 << 20;

private:
    static constexpr size_t kBlocks = 8;
    static constexpr size_t kBlockBytes = 256 * 1024;

    static size_t Read(void* self, uint64_t offset, unsigned char* buffer, size_t size);
    size_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size);
    void Fill();
    void Stop();

    ByteSource stream_;
    uint64_t begin_, end_;
    std::unique_ptr<unsigned char[]> storage_;
    // Placed at the range's offset within a page, so that the system copies
    // whole pages to whole pages.
    unsigned char* ring_ = nullptr;
    size_t sizes_[kBlocks] = {};
    // Blocks filled and blocks used up, counted from the start of the range.
    uint64_t filled_ = 0, used_ = 0;
    size_t usedInBlock_ = 0;
    uint64_t next_;       // where the next read of Source() is expected
    bool finished_ = false;  // the thread has read its last block
    bool stopping_ = false;
    bool direct_ = false;  // reads go to the stream itself
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

// The hook that gives one analysis a read-ahead when the pass starts, if it
// pays (many bytes): the file's pages lent in place where the system maps
// files, else the ring (for samples of more than one byte). The slot
// outlives the analysis and keeps lent bytes readable until it is destroyed.
// While one is alive, a large file is being read ahead.
class LargeFileAtWork {
public:
    LargeFileAtWork();
    ~LargeFileAtWork();
    LargeFileAtWork(const LargeFileAtWork&) = delete;
    LargeFileAtWork& operator=(const LargeFileAtWork&) = delete;
    // No other large file was at work when this one began.
    bool alone() const { return alone_; }

private:
    bool alone_;
};

struct ReadAheadSlot {
    // Threads of the caller's own that work beside the pass (the quality
    // tiles'): the pass leaves them their processors.
    unsigned threadsBeside = 0;
    std::unique_ptr<LargeFileAtWork> atWork;
    std::unique_ptr<ReadAhead> reader;
#if TWR_MAPS_FILES
    std::unique_ptr<MappedSource> mapped;
#endif
};
SourceWrapper ReadAheadWrapper(ReadAheadSlot& slot);

}  // namespace twr::cli
