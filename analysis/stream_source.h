// A stream read once and forward (standard input, a pipe) as the source the
// scan and the passes read at offsets, and the analysis of such a stream in
// one pass: the chunks before the samples as they come, the samples, then
// the chunks after them. The memory held stays a few MiB whatever the
// stream's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_source.h"
#include "wav_analysis.h"
#include "wave_scan.h"

namespace twr {

// Takes the next bytes of a stream: up to size into buffer, fewer only at
// its end (or on an error, which ends it too).
struct StreamPull {
    void* context;
    size_t (*pull)(void* context, unsigned char* buffer, size_t size);
};

// Handed every byte of the stream once, in order (offset: of the first),
// whoever read it: a little after it was read, once it leaves the bytes the
// source keeps behind its reader.
struct StreamTap {
    void* context;
    void (*take)(void* context, uint64_t offset, const unsigned char* bytes, size_t size);
};

// Reads at offsets ahead of the last byte taken by taking and dropping the
// bytes between; reads within the last kKeptBehind bytes are served from
// memory, and reads further back get nothing (wentBack()). The metadata
// bodies asked for with Keep are kept as they go by, for Kept() to serve
// at their offsets afterwards.
class ForwardSource {
public:
    explicit ForwardSource(StreamPull pull);
    ForwardSource(const ForwardSource&) = delete;
    ForwardSource& operator=(const ForwardSource&) = delete;

    ByteSource Source() { return ByteSource{this, &ForwardSource::Read}; }
    void AddTap(const StreamTap& tap) { taps_.push_back(tap); }
    // Keeps the first `most` bytes of [offset, offset + size) in place of
    // what was kept for `slot` before.
    void Keep(size_t slot, uint64_t offset, uint64_t size, size_t most);
    ByteSource Kept() { return ByteSource{this, &ForwardSource::ReadKept}; }

    // Takes the stream to its end, and hands the taps every byte not yet handed.
    void Finish();
    uint64_t taken() const { return taken_; }
    bool wentBack() const { return wentBack_; }

    static constexpr size_t kKeptBehind = 64 * 1024;
    static constexpr size_t kKeptSlots = 9;

private:
    static size_t Read(void* self, uint64_t offset, unsigned char* buffer, size_t size);
    static size_t ReadKept(void* self, uint64_t offset, unsigned char* buffer, size_t size);
    size_t ReadAt(uint64_t offset, unsigned char* buffer, size_t size);
    // Takes up to size more bytes of the stream into buffer; records them.
    size_t Take(unsigned char* buffer, size_t size);
    void Record(const unsigned char* bytes, size_t size);
    void Hand(uint64_t offset, const unsigned char* bytes, size_t size);
    void Drop(size_t count);  // the oldest bytes behind, handed on

    StreamPull pull_;
    std::vector<StreamTap> taps_;
    // The bytes behind the reader: [taken_ - behind_.size(), taken_).
    std::vector<unsigned char> behind_;
    size_t behindStart_ = 0;  // where the oldest of them lies in behind_
    uint64_t taken_ = 0;
    bool ended_ = false, wentBack_ = false;
    struct KeptBody {
        uint64_t offset = 0, end = 0;  // the range kept
        std::vector<unsigned char> bytes;
    };
    KeptBody kept_[kKeptSlots];
    std::vector<unsigned char> scratch_;
};

// A stream of bytes in memory, taken as a stream (tests, the fuzz target).
struct MemoryStream {
    const unsigned char* bytes;
    size_t size;
    size_t at = 0;
    size_t mostPerPull = SIZE_MAX;  // fewer bytes a pull, as a pipe gives them
};
StreamPull MemoryStreamPull(MemoryStream& stream);

// What the analysis of a stream does between its parts. atSamples, when
// given, is called once the chunks before the samples are read and before
// any sample is; end once the stream is read to its end, the scan whole
// (its fileSize the bytes read).
struct StreamSteps {
    void* context = nullptr;
    void (*atSamples)(void* context, ForwardSource& stream, const WaveScan& scan) = nullptr;
    void (*end)(void* context, ForwardSource& stream, const WaveScan& scan) = nullptr;
};

// AnalyseInputFile for a stream: the chunks up to the samples, the samples
// through the statistics pass (and observer; through wrapper, which is
// handed an InputFile of no file), the chunks after them, to the end of the
// stream. The scan's fileSize is the bytes the stream held; the header's
// metadata bodies are kept for ReadHeaderMetadata(stream.Kept(), ...).
// Beyond a file's refusals: FormatAfterSamples for a format chunk that comes
// only after the samples, StreamReadBack where the samples would need bytes
// the stream has left behind (a later "fmt " or "data" chunk, or frames that
// run on far past their chunk).
AnalysisStatus AnalyseStream(ForwardSource& stream, WaveAnalysis& analysis, const BlockObserver* observer,
                             const SourceWrapper* wrapper, unsigned mostChannels = 0,
                             const StreamSteps* steps = nullptr);

}  // namespace twr
