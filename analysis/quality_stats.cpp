#include "quality_stats.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>
#include <numeric>
#include <type_traits>

#include "channel_stats.h"
#include "sample_decoder.h"
#include "tile_pipeline.h"

namespace twr {

uint64_t ContainerFrames(const WaveScan& scan) {
    if (ReportReadsContainers(scan)) return FrameCount(scan.dataSize, scan.format.blockAlign);
    const uint64_t frameBytes = uint64_t{scan.format.channels} * SampleContainerOf(scan).bytes;
    return frameBytes > 0 ? scan.dataSize / frameBytes : 0;
}

namespace {

// Marks looked at together by FollowMarks.
constexpr size_t kMarkBlock = 64;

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
inline uint64_t BitsOf(int64_t v) { return static_cast<uint64_t>(v); }
inline uint64_t BitsOf(double v) { return std::bit_cast<uint64_t>(v); }

// -0 counts as below +0, so that the extremes do not depend on the order in
// which equal values arrive (the kernels hold to the same rule).
inline bool Below(double a, double b) {
    return a < b || (a == b && std::bit_cast<int64_t>(a) < std::bit_cast<int64_t>(b));
}

// The positions of a row, in the scratch's arrays.
struct Positions {
    IntPositions ints;
    FloatPositions floats;
};

Positions PositionsIn(TileScratch& s, size_t n) {
    s.intExtremes.resize(2 * n);
    s.counts.resize(6 * n);
    s.wide.resize(10 * n);
    s.reals.resize(7 * n);
    int32_t* e = s.intExtremes.data();
    uint32_t* c = s.counts.data();
    int64_t* w = s.wide.data();
    double* r = s.reals.data();
    Positions p;
    p.ints = {e, e + n, c, w, w + n, w + 2 * n, w + 3 * n, w + 4 * n, w + 5 * n, w + 6 * n, c + n, c + 2 * n, c + 3 * n};
    p.floats = {r, r + n, r + 2 * n, r + 3 * n, r + 4 * n, r + 5 * n, c, c + n, c + 2 * n, c + 3 * n, c + 4 * n, c + 5 * n,
                r + 6 * n};
    return p;
}

// Starts a chunk: every position from nothing, except the float sums, which
// run on through the tile.
void ResetPositions(const Positions& p, size_t n, bool floatData) {
    if (floatData) {
        std::fill_n(p.floats.minimum, n, HUGE_VAL);
        std::fill_n(p.floats.maximum, n, -HUGE_VAL);
        std::fill_n(p.floats.peak, n, 0.0);
        std::fill_n(p.floats.lowest, n, HUGE_VAL);
        std::fill_n(p.floats.crossings, 6 * n, 0u);
    } else {
        std::fill_n(p.ints.minimum, n, INT32_MAX);
        std::fill_n(p.ints.maximum, n, INT32_MIN);
        std::fill_n(p.ints.orBits, 4 * n, 0u);
        std::fill_n(p.ints.sum, 10 * n, int64_t{0});
    }
}

// What a chunk shows of one channel beyond its sums.
struct ChunkChannel {
    uint64_t unsignedSamples = 0;  // zeros (and NaN)
    uint64_t gapEnds = 0;          // integer data: ends of gaps longer than the rows look back over
    bool clipped = false;          // some sample may be clipped
    bool sound = false;            // some sample is sound
};

// Adds the positions of a chunk to the tile's channels.
void FoldChunk(const QualityParams& p, const Positions& pos, size_t used, bool products, TileSums& tile,
               std::vector<ChunkChannel>& chunk) {
    const size_t channels = p.layout.channels;
    std::fill(chunk.begin(), chunk.end(), ChunkChannel{});
    for (size_t k = 0; k < used; ++k) {
        ChannelQualitySums& ch = tile.channels[k % channels];
        ChunkChannel& cc = chunk[k % channels];
        if (p.layout.floatData) {
            const FloatPositions& f = pos.floats;
            ch.floatMinimum = Below(f.minimum[k], ch.floatMinimum) ? f.minimum[k] : ch.floatMinimum;
            ch.floatMaximum = Below(ch.floatMaximum, f.maximum[k]) ? f.maximum[k] : ch.floatMaximum;
            ch.peak = std::max(ch.peak, f.peak[k]);
            ch.lowestBit = std::min(ch.lowestBit, f.lowest[k]);
            ch.crossings += f.crossings[k];
            ch.nan += f.nan[k];
            ch.infinite += f.infinite[k];
            ch.subnormal += f.subnormal[k];
            cc.unsignedSamples += f.unsigned_[k];
            cc.clipped = cc.clipped || f.clipped[k] > 0;
            cc.sound = cc.sound || f.maximum[k] > p.floatThreshold || f.minimum[k] < -p.floatThreshold;
        } else {
            const IntPositions& i = pos.ints;
            ch.minimum = std::min(ch.minimum, i.minimum[k]);
            ch.maximum = std::max(ch.maximum, i.maximum[k]);
            ch.orBits |= i.orBits[k];
            ch.sum += i.sum[k];
            ch.squares = ch.squares + Shifted(i.squaresHigh[k], 32) + Shifted(i.squaresMiddle[k], 17) +
                         WideOf(i.squaresLow[k]);
            ch.crossings += i.crossings[k];
            cc.unsignedSamples += i.zeros[k];
            cc.gapEnds += i.gapEnds[k];
            // Samples above the declared depth's top (padding bits set) may hide one at it.
            cc.clipped = cc.clipped || i.minimum[k] == p.clipLow || i.maximum[k] >= p.clipHigh;
            cc.sound = cc.sound || IsSound(p, i.minimum[k]) || IsSound(p, i.maximum[k]);
        }
    }
    if (products && !p.layout.floatData && channels >= 2)
        for (size_t k = 0; k < used; k += channels)
            tile.products = tile.products + Shifted(pos.ints.productsHigh[k], 32) +
                            Shifted(pos.ints.productsMiddle[k], 16) + WideOf(pos.ints.productsLow[k]);
}

// Crossings over gaps of zeros, clipped samples and their runs, from the
// marks of a chunk of `frames` frames: only the marked samples are visited.
// x[-channels] on are the previous samples of each channel (0 at the start
// of a tile); each channel's lastSign is still that of the chunks before.
template <class T>
void FollowMarks(const T* x, const uint8_t* marks, size_t frames, size_t channels, TileSums& tile) {
    const size_t count = frames * channels;
    // marks run on in zeros to a whole number of blocks of 64, each looked
    // at whole first: the marks were just stored in such blocks, which a
    // load of a block's part would wait for.
    for (size_t block = 0; block < count; block += kMarkBlock) {
        uint64_t words[kMarkBlock / 8];
        std::memcpy(words, marks + block, kMarkBlock);
        uint64_t any = 0;
        for (uint64_t w : words) any |= w;
        if (any == 0) continue;
        for (size_t at = block; at < block + kMarkBlock; at += 8) {
        uint64_t word = words[(at - block) / 8];
        while (word != 0) {
            const unsigned byte = static_cast<unsigned>(std::countr_zero(word)) / 8;
            word &= ~(uint64_t{0xFF} << (8 * byte));
            const size_t i = at + byte;
            const uint8_t mark = marks[i];
            const size_t c = i % channels;
            ChannelQualitySums& ch = tile.channels[c];
            if (mark & kGapEnd) {
                // The sign before the gap: back over its zeros, to the chunks before if need be.
                ptrdiff_t j = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(channels);
                while (j >= 0 && SignOf(x[j]) == 0) j -= static_cast<ptrdiff_t>(channels);
                int before = ch.lastSign;
                if (j >= -static_cast<ptrdiff_t>(channels) && SignOf(x[j]) != 0) before = SignOf(x[j]);
                if (before != 0 && SignOf(x[i]) != before) ++ch.crossings;
            }
            if (mark & kClipped) {
                const bool continued = i >= channels ? (marks[i - channels] & kClipped) != 0 : ch.currentClippedRun > 0;
                ch.currentClippedRun = continued ? ch.currentClippedRun + 1 : 1;
                if (!continued) ++ch.clippedRuns;
                ch.longestClippedRun = std::max(ch.longestClippedRun, ch.currentClippedRun);
                ++ch.clipped;
            }
        }
        }
    }
    for (size_t c = 0; c < channels; ++c)
        if ((marks[count - channels + c] & kClipped) == 0) tile.channels[c].currentClippedRun = 0;
}

// Splits every group whose members differ at some frame: members stay
// together while their samples agree, in channel order.
template <class T>
void SplitGroups(TileSums& tile, const T* x, size_t frames, size_t channels) {
    for (size_t f = 0; f < frames && !tile.identical.empty(); ++f) {
        const T* frame = x + f * channels;
        std::vector<std::vector<unsigned>> next;
        for (auto& group : tile.identical) {
            const uint64_t first = BitsOf(frame[group[0]]);
            if (std::all_of(group.begin(), group.end(), [&](unsigned c) { return BitsOf(frame[c]) == first; })) {
                next.push_back(std::move(group));
                continue;
            }
            std::stable_sort(group.begin(), group.end(),
                             [&](unsigned a, unsigned b) { return BitsOf(frame[a]) < BitsOf(frame[b]); });
            for (size_t start = 0, end; start < group.size(); start = end) {
                const uint64_t value = BitsOf(frame[group[start]]);
                for (end = start + 1; end < group.size() && BitsOf(frame[group[end]]) == value;) ++end;
                if (end - start >= 2) next.emplace_back(group.begin() + start, group.begin() + end);
            }
        }
        std::sort(next.begin(), next.end());
        tile.identical = std::move(next);
    }
}

// Whether a group's members all match its first member throughout.
template <class T>
bool GroupsHold(const std::vector<std::vector<unsigned>>& groups, const T* x, size_t frames, size_t channels) {
    for (const auto& group : groups) {
        for (size_t m = 1; m < group.size(); ++m) {
            uint64_t differ = 0;
            for (size_t f = 0; f < frames; ++f)
                differ |= BitsOf(x[f * channels + group[0]]) ^ BitsOf(x[f * channels + group[m]]);
            if (differ != 0) return false;
        }
    }
    return true;
}

std::vector<int32_t>& Samples(TileScratch& s, int32_t) { return s.ints; }
std::vector<int16_t>& Samples(TileScratch& s, int16_t) { return s.shorts; }
std::vector<double>& Samples(TileScratch& s, double) { return s.floats; }

// 8- and 16-bit samples take the 16-bit kernels; other integer widths (those
// of 12 bits among them, which decode unsigned to 65535) the 32-bit ones.
bool ShortSamples(const QualityLayout& l) { return !l.floatData && (l.bitsPerSample == 8 || l.bitsPerSample == 16); }

// Measures the whole frames of bytes (or, with none, the `extra` samples of
// a frame cut short) into tile, from a fresh start but for the groups of
// channels that may still be identical.
template <class T>
void MeasureTileOf(const QualityParams& p, const unsigned char* bytes, size_t frames, size_t extra, TileSums& tile,
                   TileScratch& scratch) {
    const QualityLayout& l = p.layout;
    const size_t channels = l.channels, frameBytes = channels * l.width;
    const size_t rowLength = p.rowLength, rowFrames = rowLength / channels;
    const size_t chunkRows = std::max<size_t>(1, kChunkSamples / rowLength), chunkFrames = chunkRows * rowFrames;
    std::vector<T>& buffer = Samples(scratch, T{});
    // The frames before, the chunk, and one sample more (products read it).
    buffer.assign(kHistoryFrames * channels + chunkFrames * channels + 1, T{});
    T* x = buffer.data() + kHistoryFrames * channels;
    const Positions pos = PositionsIn(scratch, rowLength);
    if constexpr (std::is_same_v<T, double>) {
        std::fill_n(pos.floats.sums, 3 * rowLength, 0.0);
    }
    std::vector<ChunkChannel> chunk(channels);
    const size_t total = frames > 0 ? frames : 1;
    for (size_t f0 = 0; f0 < total; f0 += chunkFrames) {
        const size_t cf = frames > 0 ? std::min(chunkFrames, frames - f0) : 0;
        const size_t samples = frames > 0 ? cf * channels : extra;
        const unsigned char* in = bytes + f0 * frameBytes;
        if constexpr (std::is_same_v<T, double>)
            p.kernels->decodeFloats(in, samples, l.bitsPerSample, x);
        else if constexpr (std::is_same_v<T, int16_t>)
            p.kernels->decodeShorts(in, samples, l.bitsPerSample, x);
        else
            p.kernels->decodeInts(in, samples, l.bitsPerSample, x);
        x[samples] = T{};
        ResetPositions(pos, rowLength, l.floatData);
        const size_t rows = samples / rowLength, tail = samples % rowLength;
        if constexpr (std::is_same_v<T, double>) {
            // The lowest set bits are looked at only while some channel's depth is below the most it can be.
            FloatPositions floats = pos.floats;
            const double deepest = l.bitsPerSample == 32 ? 0x1p-23 : 0x1p-52;
            if (std::none_of(tile.channels.begin(), tile.channels.end(),
                             [&](const ChannelQualitySums& ch) { return ch.lowestBit > deepest; }))
                floats.lowest = nullptr;
            p.kernels->addFloatRows(x, rows, rowLength, channels, p.smallestNormal, floats);
            if (tail > 0) p.kernels->addFloatRows(x + rows * rowLength, 1, tail, channels, p.smallestNormal, floats);
        } else if constexpr (std::is_same_v<T, int16_t>) {
            p.kernels->addShortRows(x, rows, rowLength, channels, l.bitsPerSample, pos.ints);
            if (tail > 0) p.kernels->addShortRows(x + rows * rowLength, 1, tail, channels, l.bitsPerSample, pos.ints);
        } else {
            p.kernels->addIntRows(x, rows, rowLength, channels, l.rangeBits, pos.ints);
            if (tail > 0) p.kernels->addIntRows(x + rows * rowLength, 1, tail, channels, l.rangeBits, pos.ints);
        }
        const size_t used = rows > 0 ? rowLength : tail;
        // A frame cut short adds no products: the correlation is of whole frames.
        FoldChunk(p, pos, used, frames > 0, tile, chunk);
        const size_t present = frames > 0 ? channels : extra;
        const size_t framesHere = frames > 0 ? cf : 1;
        const size_t stride = frames > 0 ? channels : 1;
        // Integer rows count the crossings over short gaps of zeros themselves;
        // only longer gaps are followed (float rows leave every gap to the marks).
        bool mark = false;
        for (size_t c = 0; c < present; ++c)
            mark = mark || chunk[c].clipped ||
                   (std::is_same_v<T, double> ? chunk[c].unsignedSamples > 0 && chunk[c].unsignedSamples < framesHere
                                              : chunk[c].gapEnds > 0);
        if (frames > 0 && mark) {
            const size_t padded = (samples + kMarkBlock - 1) / kMarkBlock * kMarkBlock;
            scratch.marks.resize(padded);
            std::fill(scratch.marks.begin() + static_cast<ptrdiff_t>(samples), scratch.marks.end(), uint8_t{0});
            if constexpr (std::is_same_v<T, double>)
                p.kernels->markFloats(x, samples, channels, scratch.marks.data());
            else if constexpr (std::is_same_v<T, int16_t>)
                p.kernels->markShorts(x, samples, channels, p.clipLow, p.clipHigh, scratch.marks.data());
            else
                p.kernels->markInts(x, samples, channels, p.clipLow, p.clipHigh, scratch.marks.data());
            FollowMarks(x, scratch.marks.data(), cf, channels, tile);
        } else {
            // Nothing clipped, and a gap of zeros can end only at the first
            // frame (float data; integer rows have counted it).
            for (size_t c = 0; c < present; ++c) {
                ChannelQualitySums& ch = tile.channels[c];
                const int sign = SignOf(x[c]);
                if (std::is_same_v<T, double> && SignOf((x - channels)[c]) == 0 && sign != 0 && ch.lastSign != 0 &&
                    sign != ch.lastSign)
                    ++ch.crossings;
                ch.currentClippedRun = 0;
            }
        }
        for (size_t c = 0; c < present; ++c) {
            ChannelQualitySums& ch = tile.channels[c];
            if (!ch.anyUnclipped) {
                size_t f = 0;
                while (f < framesHere && IsClipped(p, x[f * stride + c])) ++f;
                ch.leadingClipped += f;
                ch.anyUnclipped = f < framesHere;
                if (frames == 0 && f == 1) ch.clipped = ch.clippedRuns = ch.longestClippedRun = ch.currentClippedRun = 1;
            }
            // The signs at either end, unless the channel has none here.
            if (chunk[c].unsignedSamples == framesHere) continue;
            if (ch.firstSign == 0) {
                size_t f = 0;
                while (SignOf(x[f * stride + c]) == 0) ++f;
                ch.firstSign = SignOf(x[f * stride + c]);
            }
            size_t f = framesHere - 1;
            while (SignOf(x[f * stride + c]) == 0) --f;
            ch.lastSign = SignOf(x[f * stride + c]);
        }
        for (size_t c = 0; c < present; ++c) {
            ChannelQualitySums& ch = tile.channels[c];
            if (chunk[c].sound) {
                if (ch.firstSound == UINT64_MAX) {
                    size_t f = 0;
                    while (!IsSound(p, x[f * stride + c])) ++f;
                    ch.firstSound = ch.samples + f;
                }
                size_t f = framesHere - 1;
                while (!IsSound(p, x[f * stride + c])) --f;
                ch.lastSound = ch.samples + f;
            }
            ch.samples += framesHere;
        }
        if (frames > 0) {
            if (!tile.identical.empty() && !GroupsHold(tile.identical, x, cf, channels)) SplitGroups(tile, x, cf, channels);
            tile.frames += cf;
            // The last frames, before the next chunk (moved down, overlapping when it is short).
            std::copy(buffer.begin() + static_cast<ptrdiff_t>(cf * channels),
                      buffer.begin() + static_cast<ptrdiff_t>((cf + kHistoryFrames) * channels), buffer.begin());
        }
    }
    if constexpr (std::is_same_v<T, double>) {
        // The float sums: position k holds partial k / channels of channel k mod channels.
        const size_t used = frames > 0 ? std::min(rowLength, frames * channels) : extra;
        for (size_t k = 0; k < used; ++k) {
            ChannelQualitySums& ch = tile.channels[k % channels];
            ch.laneSums[k / channels] = pos.floats.sums[k];
            ch.laneSquares[k / channels] = pos.floats.squares[k];
        }
        if (frames > 0 && channels >= 2)
            for (size_t k = 0; k < used; k += channels) tile.productLanes[k / channels] = pos.floats.products[k];
    }
}

// Of a frame cut short, whose first `extra` channels got a sample: the
// groups of identical channels split into those that did and those that did
// not, groups of one dropped.
std::vector<std::vector<unsigned>> SplitByPresence(const std::vector<std::vector<unsigned>>& groups, size_t extra) {
    std::vector<std::vector<unsigned>> kept;
    for (const auto& group : groups) {
        std::vector<unsigned> longer, shorter;
        for (unsigned c : group) (c < extra ? longer : shorter).push_back(c);
        for (auto* part : {&longer, &shorter})
            if (part->size() >= 2) kept.push_back(std::move(*part));
    }
    return kept;
}

// Integers in containers wider than 32 bits, sample by sample: the figures of
// the kernels, with sums of the normalised samples kept in float partials as
// float data's are (sample i of a channel's tile in partial i mod
// kFloatLanes), for their squares outgrow any fixed width.
void MeasureWideTile(const QualityParams& p, const unsigned char* bytes, size_t frames, size_t extra, TileSums& tile) {
    const QualityLayout& l = p.layout;
    const size_t channels = l.channels, count = frames > 0 ? frames * channels : extra;
    std::vector<int64_t> values(count);
    std::vector<double> normalised(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = ContainerValue(bytes + i * l.width, l.width);
        normalised[i] = static_cast<double>(values[i]) / p.fullScale;
    }
    for (size_t i = 0; i < count; ++i) {
        ChannelQualitySums& ch = tile.channels[i % channels];
        const int64_t v = values[i];
        const double x = normalised[i];
        const size_t lane = frames > 0 ? i / channels % kFloatLanes : 0;
        ch.wideMinimum = std::min(ch.wideMinimum, v);
        ch.wideMaximum = std::max(ch.wideMaximum, v);
        ch.wideOrBits |= static_cast<uint64_t>(v);
        ch.laneSums[lane] += x;
        ch.laneSquares[lane] += x * x;
        if (v == p.wideClipLow || v == p.wideClipHigh) {
            if (ch.currentClippedRun++ == 0) ++ch.clippedRuns;
            ch.longestClippedRun = std::max(ch.longestClippedRun, ch.currentClippedRun);
            ++ch.clipped;
            if (!ch.anyUnclipped) ++ch.leadingClipped;
        } else {
            ch.currentClippedRun = 0;
            ch.anyUnclipped = true;
        }
        if (const int sign = SignOf(v); sign != 0) {
            if (ch.lastSign != 0 && sign != ch.lastSign) ++ch.crossings;
            if (ch.firstSign == 0) ch.firstSign = sign;
            ch.lastSign = sign;
        }
        if (std::fabs(x) > p.floatThreshold) {
            if (ch.firstSound == UINT64_MAX) ch.firstSound = ch.samples;
            ch.lastSound = ch.samples;
        }
        ++ch.samples;
    }
    if (frames == 0) return;
    if (channels >= 2)
        for (size_t f = 0; f < frames; ++f)
            tile.productLanes[f % kFloatLanes] += normalised[f * channels] * normalised[f * channels + 1];
    if (!tile.identical.empty() && !GroupsHold(tile.identical, values.data(), frames, channels))
        SplitGroups(tile, values.data(), frames, channels);
    tile.frames = frames;
}

// Measures size bytes from the start of a tile: whole frames, or (a tile
// of its own) the samples of a frame cut short. candidates: the groups of
// channels identical before this tile.
void MeasureTile(const QualityParams& p, const unsigned char* bytes, size_t size,
                 const std::vector<std::vector<unsigned>>& candidates, TileSums& tile, TileScratch& scratch) {
    const QualityLayout& l = p.layout;
    tile = TileSums{};
    tile.channels.assign(l.channels, ChannelQualitySums{});
    tile.identical = candidates;
    if (l.channels == 0 || l.width == 0) return;
    const size_t frameBytes = size_t{l.channels} * l.width, frames = size / frameBytes;
    const size_t extra = frames > 0 ? 0 : size / l.width;
    if (frames == 0 && extra == 0) return;
    if (l.wideInts) {
        MeasureWideTile(p, bytes, frames, extra, tile);
        if (frames == 0) {
            // Channels that got a sample differ from those that did not, and from each other where they do.
            std::vector<int64_t> values(l.channels, 0);
            for (size_t c = 0; c < extra; ++c) values[c] = ContainerValue(bytes + c * l.width, l.width);
            tile.identical = SplitByPresence(tile.identical, extra);
            if (!tile.identical.empty()) SplitGroups(tile, values.data(), 1, l.channels);
            std::sort(tile.identical.begin(), tile.identical.end());
        }
        return;
    }
    if (l.floatData)
        MeasureTileOf<double>(p, bytes, frames, extra, tile, scratch);
    else if (ShortSamples(l))
        MeasureTileOf<int16_t>(p, bytes, frames, extra, tile, scratch);
    else
        MeasureTileOf<int32_t>(p, bytes, frames, extra, tile, scratch);
    if (frames == 0) {
        // Channels that got a sample differ from those that did not, and
        // from each other where their samples do.
        const std::vector<std::vector<unsigned>> kept = SplitByPresence(tile.identical, extra);
        tile.identical.clear();
        for (auto& group : kept) {
            if (group[0] >= extra) {
                tile.identical.push_back(group);
                continue;
            }
            TileSums one;
            one.identical = {group};
            if (l.floatData)
                SplitGroups(one, scratch.floats.data() + kHistoryFrames * l.channels, 1, l.channels);
            else if (ShortSamples(l))
                SplitGroups(one, scratch.shorts.data() + kHistoryFrames * l.channels, 1, l.channels);
            else
                SplitGroups(one, scratch.ints.data() + kHistoryFrames * l.channels, 1, l.channels);
            for (auto& g : one.identical) tile.identical.push_back(g);
        }
        std::sort(tile.identical.begin(), tile.identical.end());
    }
}

// Adds the sums of the stretch b to those of a, the stretch just before it.
void MergeChannel(ChannelQualitySums& a, const ChannelQualitySums& b) {
    if (b.samples == 0) return;
    // The fields of the other kind of data hold their starting values, which merge to themselves.
    a.floatMinimum = Below(b.floatMinimum, a.floatMinimum) ? b.floatMinimum : a.floatMinimum;
    a.floatMaximum = Below(a.floatMaximum, b.floatMaximum) ? b.floatMaximum : a.floatMaximum;
    a.peak = std::max(a.peak, b.peak);
    a.lowestBit = std::min(a.lowestBit, b.lowestBit);
    a.wideMinimum = std::min(a.wideMinimum, b.wideMinimum);
    a.wideMaximum = std::max(a.wideMaximum, b.wideMaximum);
    a.wideOrBits |= b.wideOrBits;
    a.nan += b.nan;
    a.infinite += b.infinite;
    a.subnormal += b.subnormal;
    for (size_t k = 0; k < kFloatLanes; ++k) a.laneSums[k] += b.laneSums[k], a.laneSquares[k] += b.laneSquares[k];
    a.minimum = std::min(a.minimum, b.minimum);
    a.maximum = std::max(a.maximum, b.maximum);
    a.orBits |= b.orBits;
    a.sum += b.sum;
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

// The quality pass's tiles: the pipeline and, slot by slot, what measuring
// a tile needs and gives.
struct QualityTile {
    std::vector<std::vector<unsigned>> candidates;  // identical groups when it was filled
    TileSums sums;
    TileScratch scratch;
};

struct QualityTiles {
    TilePipeline pipeline;
    QualityParams params;  // a copy: a task that starts late may outlive the accumulator
    std::unique_ptr<QualityTile[]> tiles;  // one a slot
    uint64_t declaredBytes = 0;  // of all the samples the data chunk declares
    // The last tile was measured from the block that brought it (see
    // AddQualityBytes), which gave the correlation below.
    bool lastMeasured = false;
    double lastCorrelation = NAN;
};

namespace {

void MeasureQualityTile(void* context, size_t slot, const unsigned char* bytes, size_t size) {
    QualityTiles& q = *static_cast<QualityTiles*>(context);
    QualityTile& t = q.tiles[slot];
    MeasureTile(q.params, bytes, size, t.candidates, t.sums, t.scratch);
}

// Groups only split: those of the tiles merged so far hold all that can be identical.
void PrepareQualityTile(void* context, size_t slot) {
    QualityAccumulator& acc = *static_cast<QualityAccumulator*>(context);
    acc.tiles->tiles[slot].candidates = acc.total.identical;
}

void MergeQualityTile(void* context, size_t slot) {
    QualityAccumulator& acc = *static_cast<QualityAccumulator*>(context);
    MergeTile(acc.tiles->params, acc.total, acc.tiles->tiles[slot].sums);
}

TileReader ReaderOf(QualityAccumulator& acc) { return TileReader{&acc, PrepareQualityTile, MergeQualityTile}; }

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
void BitsUsed(unsigned b, uint64_t orBits, int64_t minimum, int64_t maximum, int& bitsUsed, int& zeroLowBits) {
    const uint64_t mask = b >= 64 ? ~uint64_t{0} : (uint64_t{1} << b) - 1;
    const uint64_t bits = orBits & mask;
    if (bits == 0) {
        zeroLowBits = static_cast<int>(b);
        bitsUsed = 0;
        return;
    }
    zeroLowBits = std::countr_zero(bits);
    uint64_t range = static_cast<uint64_t>(maximum);
    if (minimum < 0) range |= ~(static_cast<uint64_t>(minimum) << 1);
    const int unusedHigh = static_cast<int>(b) - std::bit_width(range & mask);
    bitsUsed = std::max(0, static_cast<int>(b) - zeroLowBits - unusedHigh);
}

// Of float data: 1 - the exponent of the least lowest set bit, within 1 and the
// width's precision; 0 when no finite sample is other than zero.
int FloatBitsUsed(const QualityLayout& l, double lowestBit) {
    if (!(lowestBit < HUGE_VAL)) return 0;
    const int cap = l.bitsPerSample == 32 ? 24 : 53;
    return std::clamp(1 - std::ilogb(lowestBit), 1, cap);
}

ChannelQuality FinishChannel(const QualityParams& p, const ChannelQualitySums& ch) {
    const QualityLayout& l = p.layout;
    ChannelQuality q;
    q.samples = ch.samples;
    const double n = static_cast<double>(ch.samples);
    double sum = 0, squares = 0;
    if (l.floatData) {
        if (ch.samples > ch.nan) q.minimum = ch.floatMinimum, q.maximum = ch.floatMaximum, q.peak = ch.peak;
        sum = CombineLanes(ch.laneSums);
        squares = CombineLanes(ch.laneSquares);
        q.nan = ch.nan;
        q.infinite = ch.infinite;
        q.subnormal = ch.subnormal;
        q.allZero = ch.nan == 0 && (ch.samples == 0 || (ch.floatMinimum == 0 && ch.floatMaximum == 0));
        if (ch.samples > 0) q.bitsUsed = FloatBitsUsed(l, ch.lowestBit);
    } else if (l.wideInts) {
        if (ch.samples > 0) {
            q.intMinimum = ch.wideMinimum, q.intMaximum = ch.wideMaximum;
            q.minimum = static_cast<double>(ch.wideMinimum), q.maximum = static_cast<double>(ch.wideMaximum);
            q.peak = std::max(std::fabs(q.minimum), std::fabs(q.maximum)) / p.fullScale;
            BitsUsed(l.containerBits, ch.wideOrBits, ch.wideMinimum, ch.wideMaximum, q.bitsUsed, q.zeroLowBits);
        }
        sum = CombineLanes(ch.laneSums);
        squares = CombineLanes(ch.laneSquares);
        q.allZero = ch.samples == 0 || (ch.wideMinimum == 0 && ch.wideMaximum == 0);
    } else {
        if (ch.samples > 0) {
            q.minimum = ch.minimum, q.maximum = ch.maximum;
            q.intMinimum = ch.minimum, q.intMaximum = ch.maximum;
            q.peak = std::max(std::fabs(q.minimum), std::fabs(q.maximum)) / p.fullScale;
            BitsUsed(l.containerBits, static_cast<uint32_t>(ch.orBits), ch.minimum, ch.maximum, q.bitsUsed,
                     q.zeroLowBits);
        }
        sum = static_cast<double>(ch.sum) / p.fullScale;
        squares = ToDouble(ch.squares) / (p.fullScale * p.fullScale);
        q.allZero = ch.samples == 0 || (ch.minimum == 0 && ch.maximum == 0);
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
    if (p.layout.floatData || p.layout.wideInts) {
        if (p.layout.floatData ? a.floatMinimum == a.floatMaximum || b.floatMinimum == b.floatMaximum
                               : a.wideMinimum == a.wideMaximum || b.wideMinimum == b.wideMaximum)
            return NAN;
        const double fn = static_cast<double>(n), sa = CombineLanes(a.laneSums), sb = CombineLanes(b.laneSums);
        const double cov = CombineLanes(total.productLanes) - sa * sb / fn;
        const double va = CombineLanes(a.laneSquares) - sa * sa / fn, vb = CombineLanes(b.laneSquares) - sb * sb / fn;
        r = cov / std::sqrt(va * vb);
    } else {
        const Wide cov = ProductOf(total.products, n) - ProductOf(a.sum, b.sum);
        const Wide va = ProductOf(a.squares, n) - ProductOf(a.sum, a.sum);
        const Wide vb = ProductOf(b.squares, n) - ProductOf(b.sum, b.sum);
        if (va == Wide{} || vb == Wide{}) return NAN;
        r = ToDouble(cov) / std::sqrt(ToDouble(va) * ToDouble(vb));
    }
    if (std::isnan(r)) return r;
    return std::clamp(r, -1.0, 1.0);
}

// Measures the last tile's bytes into total: its whole frames, then (a tile
// of its own) the samples of a frame cut short, which the correlation leaves
// out. Returns the correlation of the first two channels.
double MeasureLastTile(const QualityParams& p, QualityTile& slot, TileSums& total, const unsigned char* bytes,
                       size_t size) {
    const QualityLayout& l = p.layout;
    const size_t frameBytes = size_t{l.channels} * l.width, whole = size / frameBytes * frameBytes;
    if (whole > 0) {
        MeasureTile(p, bytes, whole, total.identical, slot.sums, slot.scratch);
        MergeTile(p, total, slot.sums);
    }
    const double correlation = l.channels >= 2 ? Correlation(p, total) : NAN;
    if (size > whole) {
        MeasureTile(p, bytes + whole, size - whole, total.identical, slot.sums, slot.scratch);
        MergeTile(p, total, slot.sums);
    }
    return correlation;
}

void ObserveBlock(void* context, const unsigned char* bytes, size_t size) {
    AddQualityBytes(*static_cast<QualityAccumulator*>(context), bytes, size);
}

}  // namespace

QualityLayout QualityLayoutOf(const WaveScan& scan) {
    QualityLayout l;
    const SampleContainer c = SampleContainerOf(scan);
    l.channels = scan.format.channels;
    l.width = c.bytes;
    l.bitsPerSample = 8 * c.bytes;
    l.containerBits = 8 * c.bytes;
    l.rangeBits = l.containerBits;
    l.validBits = c.validBits;
    l.floatData = c.floatData;
    l.wideInts = !c.floatData && c.bytes > 4;
    l.sampleRate = scan.format.sampleRate;
    return l;
}

ClipLimits ClipLimitsOf(const QualityLayout& l) {
    if (l.floatData || l.width == 0) return {};
    const unsigned b = l.containerBits, v = l.validBits;
    return {b == 64 ? INT64_MIN : -(int64_t{1} << (b - 1)),
            static_cast<int64_t>(((uint64_t{1} << (v - 1)) - 1) << (b - v))};
}

void StartQuality(QualityAccumulator& acc, const WaveScan& scan, const QualitySettings& settings,
                  const QualityKernels& kernels, const QualityWorkers* workers, size_t tileSamples) {
    QualityParams& p = acc.params;
    p = QualityParams{};
    p.layout = QualityLayoutOf(scan);
    p.kernels = &kernels;
    const QualityLayout& l = p.layout;
    const unsigned channels = std::max(1u, l.channels);
    // Float rows hold kRowFrames frames, one position per partial sum; integer
    // rows need only whole frames, and 16 samples when the channels allow.
    if (l.floatData)
        p.rowLength = channels <= kRowChannels ? kRowFrames * channels : channels;
    else
        p.rowLength = channels <= 16 ? std::lcm<size_t>(channels, 16) : channels;
    p.tileFrames = std::max<size_t>(1, tileSamples / channels);
    const double level = std::pow(10.0, settings.silenceThresholdDb / 20.0);
    p.floatThreshold = level;
    if (l.floatData) {
        p.smallestNormal = l.bitsPerSample == 32 ? FLT_MIN : DBL_MIN;
    } else if (l.width > 0) {
        p.fullScale = std::ldexp(1.0, static_cast<int>(l.containerBits) - 1);
        const double t = std::floor(p.fullScale * level);
        p.threshold = t >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(t);
        const ClipLimits limits = ClipLimitsOf(l);
        p.wideClipLow = limits.low;
        p.wideClipHigh = limits.high;
        if (!l.wideInts) {
            p.clipLow = static_cast<int32_t>(p.wideClipLow);
            p.clipHigh = static_cast<int32_t>(p.wideClipHigh);
        }
    }
    // The sums start afresh, in the memory of the last file's channels.
    std::vector<ChannelQualitySums> channelSums = std::move(acc.total.channels);
    acc.total = TileSums{};
    acc.total.channels = std::move(channelSums);
    acc.total.channels.assign(l.channels, ChannelQualitySums{});
    if (l.channels >= 2) {
        acc.total.identical.emplace_back(l.channels);
        std::iota(acc.total.identical[0].begin(), acc.total.identical[0].end(), 0u);
    }
    const bool haveWorkers = workers && workers->threads > 0;
    const size_t tileBytes = p.tileFrames * l.channels * l.width;
    // With workers, as many slots as the tiles a source keeps readable hold
    // (those are all that may be out at once): the reader hands a block's
    // tiles out and goes on with the pass, merging only tiles of the blocks
    // before, which the workers have long measured. With fewer slots it would
    // wait for tiles of the block it has just handed out, and measure them
    // itself meanwhile, in the pass's time.
    const size_t count =
        haveWorkers ? std::max<size_t>(2 * workers->threads + 2, kViewLastsBytes / std::max<size_t>(tileBytes, 1)) : 1;
    // A file of many small ones would pay more for a fresh pipeline (its
    // allocations, their first touches) than for its samples, so the last
    // file's is used again: only when no task ever held it, for a task that
    // starts late still refers to its own.
    if (!acc.tiles || acc.tiles->pipeline.haveWorkers || acc.tiles.use_count() != 1 ||
        acc.tiles->pipeline.count != count) {
        acc.tiles = std::make_shared<QualityTiles>();
        MakeTileSlots(acc.tiles->pipeline, count);
        acc.tiles->tiles = std::make_unique<QualityTile[]>(count);
    }
    QualityTiles& q = *acc.tiles;
    q.params = p;
    const uint64_t declared = ContainerFrames(scan) * scan.format.channels * l.width;
    q.declaredBytes = declared;
    q.lastMeasured = false;
    ResetTiles(q.pipeline, TileMeasure{&q, MeasureQualityTile}, tileBytes,
               static_cast<size_t>(std::min<uint64_t>(declared, tileBytes)), haveWorkers);
    // The workers hold the whole of the tiles, through the pipeline.
    if (haveWorkers) StartTileWorkers(std::shared_ptr<TilePipeline>(acc.tiles, &q.pipeline), *workers);
}

namespace {

// Adds bytes to the tiles: copied in, or (lent) kept where they are while a
// tile's bytes follow on in memory.
void AddBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size, bool lent) {
    QualityTiles& q = *acc.tiles;
    const TilePipeline& p = q.pipeline;
    if (p.tileBytes == 0) return;
    // All of a small file's samples in one block, as the statistics pass
    // reads them: measured from the block itself, with no copy to keep.
    if (!p.haveWorkers && p.filling == 0 && p.slots[0].size == 0 && !q.lastMeasured && size == q.declaredBytes &&
        size < p.tileBytes) {
        q.lastCorrelation = MeasureLastTile(q.params, q.tiles[0], acc.total, bytes, size);
        q.lastMeasured = true;
        return;
    }
    AddTileBytes(q.pipeline, ReaderOf(acc), bytes, size, lent);
}

void ObserveLentBlock(void* context, const unsigned char* bytes, size_t size) {
    AddBytes(*static_cast<QualityAccumulator*>(context), bytes, size, true);
}

}  // namespace

void AddQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size) {
    AddBytes(acc, bytes, size, false);
}

void AddLentQualityBytes(QualityAccumulator& acc, const unsigned char* bytes, size_t size) {
    AddBytes(acc, bytes, size, true);
}

BlockObserver QualityObserver(QualityAccumulator& acc) { return BlockObserver{&acc, ObserveBlock, ObserveLentBlock}; }

bool AddQualityFromSource(QualityAccumulator& acc, const ByteSource& source, const WaveScan& scan,
                          const BlockObserver* also) {
    const SampleContainer container = SampleContainerOf(scan);
    const size_t frameBytes = size_t{scan.format.channels} * container.bytes;
    if (frameBytes == 0) return true;
    uint64_t left = ContainerFrames(scan) * frameBytes;
    // Whole frames at a time, so that the loudness meters see no frame split.
    std::vector<unsigned char> block(std::max(kReadBytes / frameBytes, size_t{1}) * frameBytes);
    for (uint64_t offset = scan.dataOffset; left > 0;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
        const size_t got = ReadFully(source, offset, block.data(), want) / container.bytes * container.bytes;
        AddQualityBytes(acc, block.data(), got);
        if (also) also->observe(also->context, block.data(), got);
        if (got < want) break;
        offset += got;
        left -= got;
    }
    return true;
}

std::vector<AnalysisWarning> QualityWarnings(const FileQuality& q) {
    std::vector<AnalysisWarning> warnings;
    if (q.floatData) return warnings;
    std::vector<unsigned> padded;
    for (size_t c = 0; c < q.channels.size(); ++c) {
        const ChannelQuality& r = q.channels[c];
        if (r.zeroLowBits < 0) continue;
        if (static_cast<unsigned>(r.zeroLowBits) + q.validBits < q.containerBits) padded.push_back(static_cast<unsigned>(c));
    }
    if (padded.empty()) return warnings;
    std::string list;
    for (size_t i = 0; i < padded.size(); ++i)
        list += (i == 0 ? "" : i + 1 == padded.size() ? " and " : ", ") + std::to_string(padded[i] + 1);
    warnings.push_back({"padding-bits", std::string(padded.size() == 1 ? "channel " : "channels ") + list + " use" +
                                            (padded.size() == 1 ? "s" : "") + " bits below the declared " +
                                            std::to_string(q.validBits) + " of the " +
                                            std::to_string(q.containerBits) + "-bit containers: their padding bits are not zero"});
    return warnings;
}

void AbandonQuality(QualityAccumulator& acc) noexcept {
    if (acc.tiles) CloseTiles(acc.tiles->pipeline);
}

FileQuality FinishQuality(QualityAccumulator& acc) {
    const QualityParams& p = acc.params;
    const QualityLayout& l = p.layout;
    QualityTiles& tiles = *acc.tiles;
    TilePipeline& pipe = tiles.pipeline;
    MergeAllTiles(pipe, ReaderOf(acc));
    FileQuality q;
    q.floatData = l.floatData;
    q.validBits = l.validBits;
    q.containerBits = l.containerBits;
    if (tiles.lastMeasured) {
        q.correlation = tiles.lastCorrelation;
    } else if (pipe.tileBytes > 0) {
        const size_t at = FillingSlot(pipe);
        TileSlot& last = pipe.slots[at];
        q.correlation = MeasureLastTile(tiles.params, tiles.tiles[at], acc.total, SlotBytes(last), last.size);
        EmptySlot(last);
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
