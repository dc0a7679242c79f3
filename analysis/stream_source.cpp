#include "stream_source.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "header_metadata.h"
#include "sample_decoder.h"

namespace twr {

ForwardSource::ForwardSource(StreamPull pull) : pull_(pull) { behind_.reserve(2 * kKeptBehind); }

void ForwardSource::Keep(size_t slot, uint64_t offset, uint64_t size, size_t most) {
    KeptBody& body = kept_[slot];
    body.offset = offset;
    body.end = offset + std::min<uint64_t>(size, most);
    body.bytes.clear();
    // What of it was taken already is still behind the reader: the walk
    // asks as soon as it has read the chunk's header.
    const uint64_t first = taken_ - (behind_.size() - behindStart_);
    if (offset < first) {
        body.end = offset;  // gone already: nothing is kept
        return;
    }
    if (offset < taken_) {
        const size_t from = behindStart_ + static_cast<size_t>(offset - first);
        const size_t count = static_cast<size_t>(std::min<uint64_t>(taken_, body.end) - offset);
        body.bytes.assign(behind_.begin() + static_cast<std::ptrdiff_t>(from),
                          behind_.begin() + static_cast<std::ptrdiff_t>(from + count));
    }
}

void ForwardSource::Hand(uint64_t offset, const unsigned char* bytes, size_t size) {
    for (const StreamTap& tap : taps_) tap.take(tap.context, offset, bytes, size);
}

void ForwardSource::Drop(size_t count) {
    const uint64_t first = taken_ - (behind_.size() - behindStart_);
    Hand(first, behind_.data() + behindStart_, count);
    behindStart_ += count;
}

// Every byte taken passes here once, in order: the kept bodies take theirs,
// and the bytes behind the reader move on, the oldest handed to the taps.
void ForwardSource::Record(const unsigned char* bytes, size_t size) {
    const uint64_t at = taken_;
    for (KeptBody& body : kept_) {
        const uint64_t from = std::max(at, body.offset + body.bytes.size());
        const uint64_t to = std::min(at + size, body.end);
        if (from < to && from == body.offset + body.bytes.size())
            body.bytes.insert(body.bytes.end(), bytes + (from - at), bytes + (to - at));
    }
    const size_t held = behind_.size() - behindStart_;
    if (size >= kKeptBehind) {
        // All that was behind goes, and all but the last kKeptBehind of these.
        if (held > 0) Drop(held);
        Hand(at, bytes, size - kKeptBehind);
        behind_.assign(bytes + (size - kKeptBehind), bytes + size);
        behindStart_ = 0;
    } else {
        if (held + size > kKeptBehind) Drop(held + size - kKeptBehind);
        if (behind_.size() + size > behind_.capacity()) {
            behind_.erase(behind_.begin(), behind_.begin() + static_cast<std::ptrdiff_t>(behindStart_));
            behindStart_ = 0;
        }
        behind_.insert(behind_.end(), bytes, bytes + size);
    }
    taken_ += size;
}

size_t ForwardSource::Take(unsigned char* buffer, size_t size) {
    size_t got = 0;
    while (got < size && !ended_) {
        const size_t n = pull_.pull(pull_.context, buffer + got, size - got);
        if (n == 0) ended_ = true;
        got += n;
    }
    Record(buffer, got);
    return got;
}

size_t ForwardSource::Read(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
    return static_cast<ForwardSource*>(self)->ReadAt(offset, buffer, size);
}

size_t ForwardSource::ReadAt(uint64_t offset, unsigned char* buffer, size_t size) {
    const uint64_t first = taken_ - (behind_.size() - behindStart_);
    if (offset < first) {
        wentBack_ = true;
        return 0;
    }
    // Ahead of what was taken: the bytes between are taken and dropped.
    while (offset > taken_ && !ended_) {
        scratch_.resize(kKeptBehind);
        Take(scratch_.data(), static_cast<size_t>(std::min<uint64_t>(offset - taken_, scratch_.size())));
    }
    if (offset > taken_) return 0;
    size_t copied = 0;
    if (offset < taken_) {
        const size_t from = behindStart_ + static_cast<size_t>(offset - (taken_ - (behind_.size() - behindStart_)));
        copied = std::min(size, behind_.size() - from);
        std::memcpy(buffer, behind_.data() + from, copied);
    }
    if (copied < size && !ended_) copied += Take(buffer + copied, size - copied);
    return copied;
}

size_t ForwardSource::ReadKept(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
    for (const KeptBody& body : static_cast<ForwardSource*>(self)->kept_) {
        if (offset < body.offset || offset >= body.offset + body.bytes.size()) continue;
        const size_t from = static_cast<size_t>(offset - body.offset);
        const size_t n = std::min(size, body.bytes.size() - from);
        std::memcpy(buffer, body.bytes.data() + from, n);
        return n;
    }
    return 0;
}

void ForwardSource::Finish() {
    scratch_.resize(kKeptBehind);
    while (!ended_) Take(scratch_.data(), scratch_.size());
    if (const size_t held = behind_.size() - behindStart_; held > 0) Drop(held);
}

StreamPull MemoryStreamPull(MemoryStream& stream) {
    return StreamPull{&stream, [](void* context, unsigned char* buffer, size_t size) {
                          auto& s = *static_cast<MemoryStream*>(context);
                          const size_t n = std::min({size, s.size - s.at, s.mostPerPull});
                          if (n > 0) std::memcpy(buffer, s.bytes + s.at, n);
                          s.at += n;
                          return n;
                      }};
}

namespace {

// Keeps each metadata body the walk meets, as far as the header reader reads it.
void KeepBody(void* context, HeaderBody kind, uint64_t offset, uint32_t size) {
    static_cast<ForwardSource*>(context)->Keep(static_cast<size_t>(kind), offset, size, HeaderBodyBytes(kind));
}

}  // namespace

AnalysisStatus AnalyseStream(ForwardSource& stream, WaveAnalysis& analysis, const BlockObserver* observer,
                             const SourceWrapper* wrapper, unsigned mostChannels, const StreamSteps* steps) {
    static_assert(static_cast<size_t>(HeaderBody::Md5) < ForwardSource::kKeptSlots, "a slot for each kind of body");
    WaveScan& scan = analysis.scan;
    const ByteSource source = stream.Source();
    const BodyHook keep{&stream, KeepBody};
    WaveWalk walk;
    walk.hook = &keep;
    if (AnalysisStatus status = ScanWaveHead(source, scan, walk); status != AnalysisStatus::Ok) return status;
    const InputFile none;
    auto end = [&] {
        ScanWaveTail(source, scan, walk);
        stream.Finish();
        scan.fileSize = stream.taken();
        if (steps && steps->end) steps->end(steps->context, stream, scan);
    };
    // A stream that ended before any sample was walked whole, as a file's
    // scan walks it; a format chunk yet to come cannot be gone back for.
    if (!walk.atData || !scan.haveFormat) {
        walk.samplesRead = false;  // the tail takes what a file's walk takes
        end();
        if (walk.lateFormat) return AnalysisStatus::FormatAfterSamples;
        return MeasureScannedWave(none, source, analysis, observer, nullptr, mostChannels);
    }
    // The pass's reading follows the data; the end is not known yet.
    scan.fileSize = std::numeric_limits<uint64_t>::max();
    if (steps && steps->atSamples) steps->atSamples(steps->context, stream, scan);
    AnalysisStatus status = MeasureScannedWave(none, source, analysis, observer, wrapper, mostChannels);
    // With no end known, the bytes the pass wanted less those it did not get
    // are those it read: the stream held them.
    const uint64_t read = ExpectedSampleBytes(scan) - analysis.sampleBytesGone;
    end();
    if (walk.lateFormat || walk.lateData || stream.wentBack()) {
        analysis.stats.clear();
        return AnalysisStatus::StreamReadBack;
    }
    if (status == AnalysisStatus::Ok) {
        const uint64_t expected = ExpectedSampleBytes(scan);
        analysis.sampleBytesGone = expected > read ? expected - read : 0;
    }
    return status;
}

}  // namespace twr
