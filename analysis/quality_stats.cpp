#include "quality_stats.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <numeric>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <type_traits>

#include "channel_stats.h"
#include "sample_decoder.h"

namespace twr {

namespace {

// Decoded samples per run, all channels together.
constexpr size_t kRunSamples = 8 * kQualityRunLength;
// Bytes read at once by AddQualityFromSource.
constexpr size_t kReadBytes = 128 * 1024;

template <class T>
int SignOf(T v) {
    return (v > 0) - (v < 0);
}

inline bool IsClipped(const QualityParams& p, int32_t v) { return v == p.clipLow || v == p.clipHigh; }
inline bool IsClipped(const QualityParams&, double v) { return std::fabs(v) > 1.0; }
inline bool IsSound(const QualityParams& p, int32_t v) { return v > p.threshold || v < -p.threshold; }
inline bool IsSound(const QualityParams& p, double v) { return std::fabs(v) > p.floatThreshold; }

inline uint64_t BitsOf(int32_t v) { return static_cast<uint32_t>(v); }
inline uint64_t BitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// Crossings over a gap of zeros, and clipped runs, sample by sample: only
// for runs that hold a zero among signed samples, or a clipped sample.
template <class T>
void FollowSamples(const QualityParams& p, ChannelQualitySums& ch, const T* x, size_t n, uint64_t& crossings) {
    for (size_t i = 0; i < n; ++i) {
        const int sign = SignOf(x[i]);
        if (sign != 0) {
            if (SignOf(x[i - 1]) == 0 && ch.lastSign != 0 && sign != ch.lastSign) ++crossings;
            if (ch.firstSign == 0) ch.firstSign = sign;
            ch.lastSign = sign;
        }
        if (IsClipped(p, x[i])) {
            if (!ch.anyUnclipped) ++ch.leadingClipped;
            if (ch.currentClippedRun++ == 0) ++ch.clippedRuns;
            ch.longestClippedRun = std::max(ch.longestClippedRun, ch.currentClippedRun);
        } else {
            ch.currentClippedRun = 0;
            ch.anyUnclipped = true;
        }
    }
}

// What every run needs besides its kernel: the sign carried over gaps, the
// clipped runs and the sound at either end. x[-1] is the previous sample, 0
// at the start of a tile.
template <class T>
void FollowRun(const QualityParams& p, ChannelQualitySums& ch, const T* x, size_t n, uint64_t zeros, uint64_t clipped,
               uint64_t sound, uint64_t& crossings) {
    if (clipped > 0 || (zeros > 0 && zeros < n)) {
        FollowSamples(p, ch, x, n, crossings);
    } else {
        if (zeros == 0) {
            // The only gap that can end here ends at the first sample.
            const int first = SignOf(x[0]);
            if (SignOf(x[-1]) == 0 && ch.lastSign != 0 && first != ch.lastSign) ++crossings;
            if (ch.firstSign == 0) ch.firstSign = first;
            ch.lastSign = SignOf(x[n - 1]);
        }
        ch.currentClippedRun = 0;
        ch.anyUnclipped = true;
    }
    if (sound > 0) {
        if (ch.firstSound == UINT64_MAX) {
            size_t i = 0;
            while (!IsSound(p, x[i])) ++i;
            ch.firstSound = ch.samples + i;
        }
        size_t i = n - 1;
        while (!IsSound(p, x[i])) --i;
        ch.lastSound = ch.samples + i;
    }
}

void AddRun(const QualityParams& p, ChannelQualitySums& ch, const int32_t* x, size_t n) {
    IntRunSums r;
    r.minimum = ch.ints.minimum;
    r.maximum = ch.ints.maximum;
    p.kernels->addIntRun(x, n, p.layout.containerBits == 32, p.clipLow, p.clipHigh, p.threshold, r);
    IntRunSums& s = ch.ints;
    s.minimum = r.minimum;
    s.maximum = r.maximum;
    s.orBits |= r.orBits;
    s.sum += r.sum;
    ch.squares = ch.squares + Shifted(r.squaresHigh, 32) + Shifted(r.squaresMiddle, 17) + WideOf(r.squaresLow);
    ch.clipped += r.clipped;
    ch.crossings += r.crossings;
    FollowRun(p, ch, x, n, r.zeros, r.clipped, r.sound, ch.crossings);
    ch.samples += n;
}

void AddRun(const QualityParams& p, ChannelQualitySums& ch, const double* x, size_t n) {
    FloatRunSums r;
    r.minimum = ch.floats.minimum;
    r.maximum = ch.floats.maximum;
    r.peak = ch.floats.peak;
    p.kernels->addFloatRun(x, n, ch.samples % kFloatLanes, p.floatThreshold, p.smallestNormal, r, ch.laneSums,
                           ch.laneSquares);
    FloatRunSums& s = ch.floats;
    s.minimum = r.minimum;
    s.maximum = r.maximum;
    s.peak = r.peak;
    s.nan += r.nan;
    s.infinite += r.infinite;
    s.subnormal += r.subnormal;
    ch.clipped += r.clipped;
    ch.crossings += r.crossings;
    FollowRun(p, ch, x, n, r.zeros, r.clipped, r.sound, ch.crossings);
    ch.samples += n;
}

void AddPair(const QualityParams& p, const TileSums&, const int32_t* a, const int32_t* b, size_t n, bool products,
             PairRunSums& r) {
    p.kernels->addIntPair(a, b, n, p.layout.containerBits == 32, products, r);
}
void AddPair(const QualityParams& p, const TileSums& tile, const double* a, const double* b, size_t n, bool products,
             PairRunSums& r) {
    p.kernels->addFloatPair(a, b, n, tile.frames % kFloatLanes, products, r);
}

// Splits every group whose members differ at some sample of the run: members
// stay together while their samples agree, in channel order.
template <class T>
void SplitGroups(TileSums& tile, const std::vector<const T*>& x, size_t n) {
    for (size_t i = 0; i < n && !tile.identical.empty(); ++i) {
        std::vector<std::vector<unsigned>> next;
        for (auto& group : tile.identical) {
            const uint64_t first = BitsOf(x[group[0]][i]);
            if (std::all_of(group.begin(), group.end(), [&](unsigned c) { return BitsOf(x[c][i]) == first; })) {
                next.push_back(std::move(group));
                continue;
            }
            std::stable_sort(group.begin(), group.end(),
                             [&](unsigned a, unsigned b) { return BitsOf(x[a][i]) < BitsOf(x[b][i]); });
            for (size_t start = 0, end; start < group.size(); start = end) {
                const uint64_t value = BitsOf(x[group[start]][i]);
                for (end = start + 1; end < group.size() && BitsOf(x[group[end]][i]) == value;) ++end;
                if (end - start >= 2) next.emplace_back(group.begin() + start, group.begin() + end);
            }
        }
        std::sort(next.begin(), next.end());
        tile.identical = std::move(next);
    }
}

// One run of whole frames, decoded channel by channel into scratch.
template <class T>
void AddFrames(const QualityParams& p, TileSums& tile, std::vector<T>& scratch, const unsigned char* bytes,
               size_t frames) {
    const QualityLayout& l = p.layout;
    const size_t frameBytes = size_t{l.channels} * l.width;
    std::vector<const T*> x(l.channels);
    for (unsigned c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (p.runFrames + 1);
        x[c] = out + 1;
        const unsigned char* in = bytes + size_t{c} * l.width;
        if constexpr (std::is_same_v<T, double>) {
            for (size_t i = 0; i < frames; ++i) out[1 + i] = DecodeFloatSample(in + i * frameBytes, l.bitsPerSample);
        } else {
            DecodeSampleRun(in, frames, frameBytes, l.bitsPerSample, out + 1);
        }
        AddRun(p, tile.channels[c], out + 1, frames);
    }
    if (l.channels >= 2) {
        PairRunSums first;
        if constexpr (std::is_same_v<T, double>) std::copy_n(tile.productLanes, kFloatLanes, first.floatProducts);
        AddPair(p, tile, x[0], x[1], frames, true, first);
        if constexpr (std::is_same_v<T, double>) {
            std::copy_n(first.floatProducts, kFloatLanes, tile.productLanes);
        } else {
            tile.products = tile.products + Shifted(first.productsHigh, 32) + Shifted(first.productsMiddle, 16) +
                            WideOf(first.productsLow);
        }
        // A group whose members all match their first member this run stays whole.
        bool split = false;
        for (const auto& group : tile.identical) {
            for (size_t m = 1; m < group.size() && !split; ++m) {
                if (group[0] == 0 && group[m] == 1) {
                    split = first.differ;
                } else {
                    PairRunSums r;
                    AddPair(p, tile, x[group[0]], x[group[m]], frames, false, r);
                    split = r.differ;
                }
            }
            if (split) break;
        }
        if (split) SplitGroups(tile, x, frames);
    }
    // Each channel's last sample becomes the previous one of its next run.
    for (unsigned c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (p.runFrames + 1);
        out[0] = out[frames];
    }
    tile.frames += frames;
}

// The first `extra` channels' samples of a frame cut short. Channels that
// got one more sample differ from those that did not.
template <class T>
void AddPartialFrame(const QualityParams& p, TileSums& tile, std::vector<T>& scratch, const unsigned char* bytes,
                     size_t extra) {
    const QualityLayout& l = p.layout;
    std::vector<const T*> x(l.channels);
    for (size_t c = 0; c < l.channels; ++c) {
        T* out = scratch.data() + c * (p.runFrames + 1);
        // The channels without a sample show their last one, which their
        // group shares, so that only the split below can part them.
        x[c] = out + (c < extra ? 1 : 0);
        if (c >= extra) continue;
        const unsigned char* in = bytes + c * l.width;
        if constexpr (std::is_same_v<T, double>)
            out[1] = DecodeFloatSample(in, l.bitsPerSample);
        else
            DecodeSampleRun(in, 1, l.width, l.bitsPerSample, out + 1);
        AddRun(p, tile.channels[c], out + 1, 1);
    }
    std::vector<std::vector<unsigned>> kept;
    for (auto& group : tile.identical) {
        std::vector<unsigned> longer, shorter;
        for (unsigned c : group) (c < extra ? longer : shorter).push_back(c);
        if (longer.size() >= 2) kept.push_back(longer);
        if (shorter.size() >= 2) kept.push_back(shorter);
    }
    std::sort(kept.begin(), kept.end());
    tile.identical = std::move(kept);
    SplitGroups(tile, x, 1);
}

template <class T>
void MeasureTileOf(const QualityParams& p, const unsigned char* bytes, size_t size, TileSums& tile,
                   std::vector<T>& scratch) {
    const QualityLayout& l = p.layout;
    const size_t frameBytes = size_t{l.channels} * l.width;
    // The first sample of a tile has no previous one; 0 has no sign.
    scratch.assign(size_t{l.channels} * (p.runFrames + 1), T{});
    for (size_t frames = size / frameBytes; frames > 0;) {
        const size_t n = std::min(frames, p.runFrames);
        AddFrames(p, tile, scratch, bytes, n);
        bytes += n * frameBytes;
        frames -= n;
    }
    if (const size_t extra = size % frameBytes / l.width; extra > 0) AddPartialFrame(p, tile, scratch, bytes, extra);
}

TileSums FreshTile(const QualityParams& p) {
    TileSums tile;
    tile.channels.assign(p.layout.channels, ChannelQualitySums{});
    if (p.layout.channels >= 2) {
        tile.identical.emplace_back(p.layout.channels);
        std::iota(tile.identical[0].begin(), tile.identical[0].end(), 0u);
    }
    return tile;
}

// Measures size bytes from the start of a tile: whole frames, then the
// samples of a frame cut short.
void MeasureTile(const QualityParams& p, const unsigned char* bytes, size_t size, TileSums& tile, TileScratch& scratch) {
    tile = FreshTile(p);
    if (p.layout.channels == 0 || p.layout.width == 0) return;
    if (p.layout.floatData)
        MeasureTileOf(p, bytes, size, tile, scratch.floats);
    else
        MeasureTileOf(p, bytes, size, tile, scratch.ints);
}

inline bool Below(double a, double b) { return a < b || (a == b && std::signbit(a) && !std::signbit(b)); }

// Adds the sums of the stretch b to those of a, the stretch just before it.
void MergeChannel(ChannelQualitySums& a, const ChannelQualitySums& b) {
    if (b.samples == 0) return;
    // The records of the other kind of data hold their starting values, which merge to themselves.
    FloatRunSums& f = a.floats;
    const FloatRunSums& g = b.floats;
    f.minimum = Below(g.minimum, f.minimum) ? g.minimum : f.minimum;
    f.maximum = Below(f.maximum, g.maximum) ? g.maximum : f.maximum;
    f.peak = std::max(f.peak, g.peak);
    f.nan += g.nan;
    f.infinite += g.infinite;
    f.subnormal += g.subnormal;
    for (size_t k = 0; k < kFloatLanes; ++k) a.laneSums[k] += b.laneSums[k], a.laneSquares[k] += b.laneSquares[k];
    IntRunSums& s = a.ints;
    const IntRunSums& t = b.ints;
    s.minimum = std::min(s.minimum, t.minimum);
    s.maximum = std::max(s.maximum, t.maximum);
    s.orBits |= t.orBits;
    s.sum += t.sum;
    a.squares = a.squares + b.squares;
    a.clipped += b.clipped;
    a.crossings += b.crossings + (a.lastSign != 0 && b.firstSign != 0 && a.lastSign != b.firstSign ? 1 : 0);
    const bool joined = a.currentClippedRun > 0 && b.leadingClipped > 0;
    a.clippedRuns += b.clippedRuns - (joined ? 1 : 0);
    a.longestClippedRun = std::max({a.longestClippedRun, b.longestClippedRun, a.currentClippedRun + b.leadingClipped});
    a.currentClippedRun = b.anyUnclipped ? b.currentClippedRun : a.currentClippedRun + b.samples;
    if (!a.anyUnclipped) a.leadingClipped += b.leadingClipped;
    a.anyUnclipped = a.anyUnclipped || b.anyUnclipped;
    if (b.firstSound != UINT64_MAX) {
        if (a.firstSound == UINT64_MAX) a.firstSound = a.samples + b.firstSound;
        a.lastSound = a.samples + b.lastSound;
    }
    if (a.firstSign == 0) a.firstSign = b.firstSign;
    if (b.lastSign != 0) a.lastSign = b.lastSign;
    a.samples += b.samples;
}

// The groups of channels identical in both a and b.
std::vector<std::vector<unsigned>> CommonGroups(const std::vector<std::vector<unsigned>>& a,
                                                const std::vector<std::vector<unsigned>>& b, unsigned channels) {
    std::vector<unsigned> groupInB(channels, UINT32_MAX);
    for (unsigned g = 0; g < b.size(); ++g)
        for (unsigned c : b[g]) groupInB[c] = g;
    std::vector<std::vector<unsigned>> common;
    for (const auto& group : a) {
        std::vector<std::pair<unsigned, unsigned>> keyed;
        for (unsigned c : group)
            if (groupInB[c] != UINT32_MAX) keyed.emplace_back(groupInB[c], c);
        std::sort(keyed.begin(), keyed.end());
        for (size_t start = 0, end; start < keyed.size(); start = end) {
            for (end = start + 1; end < keyed.size() && keyed[end].first == keyed[start].first;) ++end;
            if (end - start < 2) continue;
            common.emplace_back();
            for (size_t i = start; i < end; ++i) common.back().push_back(keyed[i].second);
        }
    }
    std::sort(common.begin(), common.end());
    return common;
}

void MergeTile(const QualityParams& p, TileSums& total, const TileSums& tile) {
    for (unsigned c = 0; c < p.layout.channels; ++c) MergeChannel(total.channels[c], tile.channels[c]);
    if (p.layout.channels >= 2) total.identical = CommonGroups(total.identical, tile.identical, p.layout.channels);
    total.products = total.products + tile.products;
    for (size_t k = 0; k < kFloatLanes; ++k) total.productLanes[k] += tile.productLanes[k];
    total.frames += tile.frames;
}

}  // namespace

// A slot goes Free -> Ready (bytes in, published) -> Claimed (a thread
// measures it) -> Done -> merged by the reader -> Free.
enum SlotState : int { kFree, kReady, kClaimed, kDone };

struct TileSlot {
    std::vector<unsigned char> bytes;
    size_t size = 0;
    TileSums sums;
    TileScratch scratch;
    std::atomic<int> state{kFree};
};

struct TilePipeline {
    QualityParams params;  // a copy: a task that starts late may outlive the accumulator
    size_t tileBytes = 0;
    std::unique_ptr<TileSlot[]> slots;
    size_t count = 0;
    bool haveWorkers = false;
    // The reader's own: the tile being filled, and the next one to merge.
    uint64_t filling = 0, merged = 0;
    // Tiles published and claimed so far; each tile is claimed once.
    alignas(64) std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> claimed{0};
    alignas(64) std::atomic<int> sleeping{0};
    std::mutex mutex;
    std::condition_variable work, done;
    bool closing = false;  // guarded by mutex, as is active
    int active = 0;        // tasks inside their loop
};

namespace {

// Spins between looks at a flag before sleeping: a tile takes tens of
// microseconds, about as long as waking a sleeping thread.
constexpr int kSpins = 4000;

inline void Relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Copies a block into a tile that another thread will read: on x86 past the
// caches, whose lines that thread holds would make every store a transfer.
void CopyToTile(unsigned char* to, const unsigned char* from, size_t size, bool shared) {
#if defined(__SSE2__)
    if (shared) {
        for (; size > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0; --size) *to++ = *from++;
        for (; size >= 64; size -= 64, to += 64, from += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
        }
        _mm_sfence();
    }
#else
    (void)shared;
#endif
    std::memcpy(to, from, size);
}

void MeasureSlot(TilePipeline& p, uint64_t index) {
    TileSlot& slot = p.slots[index % p.count];
    MeasureTile(p.params, slot.bytes.data(), slot.size, slot.sums, slot.scratch);
    slot.state.store(kDone, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(p.mutex); }
    p.done.notify_all();
}

// Claims the next published tile, if any, and measures it.
bool ClaimTile(TilePipeline& p) {
    uint64_t next = p.claimed.load(std::memory_order_acquire);
    while (next < p.published.load(std::memory_order_acquire)) {
        if (p.claimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
            p.slots[next % p.count].state.store(kClaimed, std::memory_order_relaxed);
            MeasureSlot(p, next);
            return true;
        }
    }
    return false;
}

// A worker's loop: tiles until the pass ends.
void WorkTiles(void* argument) {
    const std::unique_ptr<std::shared_ptr<TilePipeline>> owner(static_cast<std::shared_ptr<TilePipeline>*>(argument));
    TilePipeline& p = **owner;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.closing) return;
        ++p.active;
    }
    for (;;) {
        if (ClaimTile(p)) continue;
        bool more = false;
        for (int i = 0; i < kSpins && !more; ++i) {
            Relax();
            more = p.claimed.load(std::memory_order_relaxed) < p.published.load(std::memory_order_relaxed);
        }
        if (more) continue;
        std::unique_lock<std::mutex> lock(p.mutex);
        p.sleeping.fetch_add(1);
        p.work.wait(lock, [&] { return p.closing || p.claimed.load() < p.published.load(); });
        p.sleeping.fetch_sub(1);
        if (p.closing && p.claimed.load() >= p.published.load()) break;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.active;
    p.done.notify_all();
}

// Waits for the oldest tile out (measuring it here if no thread has taken
// it) and merges it.
void MergeOldest(TilePipeline& p, TileSums& total) {
    TileSlot& slot = p.slots[p.merged % p.count];
    uint64_t unclaimed = p.merged;
    if (p.claimed.compare_exchange_strong(unclaimed, p.merged + 1, std::memory_order_acq_rel)) MeasureSlot(p, p.merged);
    for (int i = 0; i < kSpins && slot.state.load(std::memory_order_acquire) != kDone; ++i) Relax();
    if (slot.state.load(std::memory_order_acquire) != kDone) {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.done.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) == kDone; });
    }
    MergeTile(p.params, total, slot.sums);
    slot.size = 0;
    slot.state.store(kFree, std::memory_order_relaxed);
    ++p.merged;
}

// Hands the filled tile out (or, with no workers, measures it) and makes
// sure the next slot is free.
void PublishTile(TilePipeline& p, TileSums& total) {
    p.slots[p.filling % p.count].state.store(kReady, std::memory_order_relaxed);
    ++p.filling;
    p.published.store(p.filling, std::memory_order_seq_cst);
    if (p.haveWorkers && p.sleeping.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> lock(p.mutex); }
        p.work.notify_one();
    }
    if (!p.haveWorkers || p.filling - p.merged == p.count) MergeOldest(p, total);
}

// The sum of the partials in one fixed tree, pairs of neighbours first.
double CombineLanes(const double* lanes) {
    double level[kFloatLanes];
    std::copy(lanes, lanes + kFloatLanes, level);
    for (size_t width = kFloatLanes; width > 1; width /= 2)
        for (size_t k = 0; k < width / 2; ++k) level[k] = level[2 * k] + level[2 * k + 1];
    return level[0];
}

// Bits of a container that the samples use: the low bits that are zero in
// every sample, and the effective depth (the bits between the highest the
// extremes need, sign included, and those zero low bits).
void BitsUsed(const QualityLayout& l, const IntRunSums& s, int& bitsUsed, int& zeroLowBits) {
    const unsigned b = l.containerBits;
    const uint32_t mask = b >= 32 ? ~uint32_t{0} : (uint32_t{1} << b) - 1;
    const uint32_t bits = s.orBits & mask;
    if (bits == 0) {
        zeroLowBits = static_cast<int>(b);
        bitsUsed = 0;
        return;
    }
    zeroLowBits = std::countr_zero(bits);
    uint32_t range = static_cast<uint32_t>(s.maximum);
    if (s.minimum < 0) range |= ~(static_cast<uint32_t>(s.minimum) << 1);
    const int unusedHigh = static_cast<int>(b) - std::bit_width(range & mask);
    bitsUsed = std::max(0, static_cast<int>(b) - zeroLowBits - unusedHigh);
}

ChannelQuality FinishChannel(const QualityParams& p, const ChannelQualitySums& ch) {
    const QualityLayout& l = p.layout;
    ChannelQuality q;
    q.samples = ch.samples;
    const double n = static_cast<double>(ch.samples);
    double sum = 0, squares = 0;
    if (l.floatData) {
        const FloatRunSums& s = ch.floats;
        if (ch.samples > s.nan) q.minimum = s.minimum, q.maximum = s.maximum, q.peak = s.peak;
        sum = CombineLanes(ch.laneSums);
        squares = CombineLanes(ch.laneSquares);
        q.nan = s.nan;
        q.infinite = s.infinite;
        q.subnormal = s.subnormal;
        q.allZero = s.nan == 0 && (ch.samples == 0 || (s.minimum == 0 && s.maximum == 0));
    } else {
        const IntRunSums& s = ch.ints;
        if (ch.samples > 0) {
            q.minimum = s.minimum, q.maximum = s.maximum;
            q.peak = std::max(std::fabs(q.minimum), std::fabs(q.maximum)) / p.fullScale;
            BitsUsed(l, s, q.bitsUsed, q.zeroLowBits);
        }
        sum = static_cast<double>(s.sum) / p.fullScale;
        squares = ToDouble(ch.squares) / (p.fullScale * p.fullScale);
        q.allZero = ch.samples == 0 || (s.minimum == 0 && s.maximum == 0);
    }
    if (ch.samples > 0) {
        q.dcOffset = sum / n;
        q.rms = std::sqrt(squares / n);
    }
    q.peakDb = LevelDb(q.peak);
    q.rmsDb = LevelDb(q.rms);
    q.crestFactor = q.peak / q.rms;
    q.crestFactorDb = LevelDb(q.crestFactor);
    q.clipped = ch.clipped;
    q.zeroCrossings = ch.crossings;
    q.clippedRuns = ch.clippedRuns;
    q.longestClippedRun = ch.longestClippedRun;
    const double rate = static_cast<double>(l.sampleRate);
    if (ch.firstSound == UINT64_MAX) {
        q.leadingSilence = q.trailingSilence = n / rate;
    } else {
        q.leadingSilence = static_cast<double>(ch.firstSound) / rate;
        q.trailingSilence = static_cast<double>(ch.samples - 1 - ch.lastSound) / rate;
    }
    return q;
}

// Pearson's coefficient of the first two channels over whole frames, from
// exact integer sums (or the float partial sums); NaN when either is constant.
double Correlation(const QualityParams& p, const TileSums& total) {
    const ChannelQualitySums &a = total.channels[0], &b = total.channels[1];
    const uint64_t n = total.frames;
    if (n == 0) return NAN;
    double r;
    if (p.layout.floatData) {
        if (a.floats.minimum == a.floats.maximum || b.floats.minimum == b.floats.maximum) return NAN;
        const double fn = static_cast<double>(n), sa = CombineLanes(a.laneSums), sb = CombineLanes(b.laneSums);
        const double cov = CombineLanes(total.productLanes) - sa * sb / fn;
        const double va = CombineLanes(a.laneSquares) - sa * sa / fn, vb = CombineLanes(b.laneSquares) - sb * sb / fn;
        r = cov / std::sqrt(va * vb);
    } else {
        const Wide cov = ProductOf(total.products, n) - ProductOf(a.ints.sum, b.ints.sum);
        const Wide va = ProductOf(a.squares, n) - ProductOf(a.ints.sum, a.ints.sum);
        const Wide vb = ProductOf(b.squares, n) - ProductOf(b.ints.sum, b.ints.sum);
        if (va == Wide{} || vb == Wide{}) return NAN;
        r = ToDouble(cov) / std::sqrt(ToDouble(va) * ToDouble(vb));
    }
    if (std::isnan(r)) return r;
    return std::clamp(r, -1.0, 1.0);
}

void ObserveBlock(void* context, const unsigned char* bytes, size_t size) {
    AddQualityBytes(*static_cast<QualityAccumulator*>(context), bytes, size);
}

}  // namespace

QualityLayout QualityLayoutOf(const WaveScan& scan) {
    QualityLayout l;
    const WaveFormat& f = scan.format;
    l.channels = f.channels;
    l.bitsPerSample = f.bitsPerSample;
    l.width = SampleByteCount(f.bitsPerSample);
    l.containerBits = 8 * l.width;
    // The valid bits of the EXTENSIBLE form, when they fit its container.
    l.validBits = l.containerBits;
    if (scan.haveExtension && scan.extension.validBitsPerSample > 0 &&
        scan.extension.validBitsPerSample < l.containerBits)
        l.validBits = scan.extension.validBitsPerSample;
    l.floatData = IsFloatData(scan) && (f.bitsPerSample == 32 || f.bitsPerSample == 64);
    l.sampleRate = f.sampleRate;
    return l;
}

void StartQuality(QualityAccumulator& acc, const WaveScan& scan, const QualitySettings& settings,
                  const QualityKernels& kernels, const QualityWorkers* workers, size_t tileSamples) {
    QualityParams& p = acc.params;
    p = QualityParams{};
    p.layout = QualityLayoutOf(scan);
    p.kernels = &kernels;
    const QualityLayout& l = p.layout;
    const unsigned channels = std::max(1u, l.channels);
    p.runFrames = std::clamp<size_t>(kRunSamples / channels, 1, kQualityRunLength);
    p.tileFrames = std::max<size_t>(1, tileSamples / channels);
    const double level = std::pow(10.0, settings.silenceThresholdDb / 20.0);
    if (l.floatData) {
        p.floatThreshold = level;
        p.smallestNormal = l.bitsPerSample == 32 ? FLT_MIN : DBL_MIN;
    } else {
        p.fullScale = FullScaleForBits(l.bitsPerSample);
        const double t = std::floor(p.fullScale * level);
        p.threshold = t >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(t);
        const unsigned b = l.containerBits;
        if (l.bitsPerSample == 8 || l.bitsPerSample == 16 || l.bitsPerSample == 24 || l.bitsPerSample == 32) {
            const unsigned v = l.validBits;
            p.clipLow = static_cast<int32_t>(-(int64_t{1} << (b - 1)));
            p.clipHigh = static_cast<int32_t>(((int64_t{1} << (v - 1)) - 1) << (b - v));
        } else if (b > 0) {
            // The other widths decode unsigned: their limits are 0 and all ones.
            p.clipLow = 0;
            p.clipHigh = static_cast<int32_t>((int64_t{1} << b) - 1);
        }
    }
    acc.total = FreshTile(p);
    acc.pipeline = std::make_shared<TilePipeline>();
    TilePipeline& pipe = *acc.pipeline;
    pipe.params = p;
    pipe.tileBytes = p.tileFrames * l.channels * l.width;
    pipe.haveWorkers = workers && workers->threads > 0;
    pipe.count = pipe.haveWorkers ? workers->threads + 2 : 1;
    pipe.slots = std::make_unique<TileSlot[]>(pipe.count);
    if (pipe.haveWorkers)
        for (unsigned t = 0; t < workers->threads; ++t)
            workers->start(workers->context, WorkTiles, new std::shared_ptr<TilePipeline>(acc.pipeline));
}

void AddQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size) {
    TilePipeline& p = *acc.pipeline;
    if (p.tileBytes == 0) return;
    while (size > 0) {
        TileSlot& slot = p.slots[p.filling % p.count];
        if (slot.bytes.size() < p.tileBytes) slot.bytes.resize(p.tileBytes);
        const size_t take = std::min(size, p.tileBytes - slot.size);
        CopyToTile(slot.bytes.data() + slot.size, bytes, take, p.haveWorkers);
        slot.size += take;
        bytes += take;
        size -= take;
        if (slot.size == p.tileBytes) PublishTile(p, acc.total);
    }
}

BlockObserver QualityObserver(QualityAccumulator& acc) { return BlockObserver{&acc, ObserveBlock}; }

bool AddQualityFromSource(QualityAccumulator& acc, const ByteSource& source, const WaveScan& scan) {
    const unsigned width = SampleByteCount(scan.format.bitsPerSample);
    if (width == 0) return true;
    uint64_t left = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels * width;
    std::vector<unsigned char> block(kReadBytes);
    for (uint64_t offset = scan.dataOffset; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        const size_t got = ReadFully(source, offset, block.data(), want) / width * width;
        AddQualityBytes(acc, block.data(), got);
        if (got < want) break;
        offset += got;
        left -= got;
    }
    return true;
}

FileQuality FinishQuality(QualityAccumulator& acc) {
    const QualityParams& p = acc.params;
    const QualityLayout& l = p.layout;
    TilePipeline& pipe = *acc.pipeline;
    while (pipe.merged < pipe.filling) MergeOldest(pipe, acc.total);
    {
        // Tasks that have not started yet will see `closing` and leave at once.
        std::unique_lock<std::mutex> lock(pipe.mutex);
        pipe.closing = true;
        pipe.work.notify_all();
        pipe.done.wait(lock, [&] { return pipe.active == 0; });
    }
    FileQuality q;
    q.floatData = l.floatData;
    q.validBits = l.validBits;
    if (pipe.tileBytes > 0) {
        // The last tile's whole frames, then (a tile of its own) the samples
        // of a frame cut short, which the correlation leaves out.
        TileSlot& last = pipe.slots[pipe.filling % pipe.count];
        const size_t frameBytes = size_t{l.channels} * l.width, whole = last.size / frameBytes * frameBytes;
        if (whole > 0) {
            MeasureTile(p, last.bytes.data(), whole, last.sums, last.scratch);
            MergeTile(p, acc.total, last.sums);
        }
        if (l.channels >= 2) q.correlation = Correlation(p, acc.total);
        if (last.size > whole) {
            MeasureTile(p, last.bytes.data() + whole, last.size - whole, last.sums, last.scratch);
            MergeTile(p, acc.total, last.sums);
        }
        last.size = 0;
    }
    for (const auto& ch : acc.total.channels) q.channels.push_back(FinishChannel(p, ch));
    q.identicalChannels = acc.total.identical;
    for (const auto& group : q.identicalChannels)
        for (size_t m = 1; m < group.size(); ++m) q.channels[group[m]].identicalTo = static_cast<int>(group[0]);
    for (const auto& group : q.identicalChannels) q.channels[group[0]].identicalTo = static_cast<int>(group[1]);
    for (size_t c = 0; c < q.channels.size(); ++c)
        if (q.channels[c].allZero) q.zeroChannels.push_back(static_cast<unsigned>(c));
    return q;
}

}  // namespace twr
