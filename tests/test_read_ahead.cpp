// The tool's read-ahead gives exactly the stream's bytes, however it is read,
// and the same figures as the library's own reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "file_handle.h"
#include "quality_run.h"
#include "read_ahead.h"
#include "test_support.h"
#include "thread_team.h"
#include "wav_builder.h"
#include "worker_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif
#if TWR_MAPS_FILES
#include <unistd.h>
#endif

using namespace wavtest;

namespace {

struct Case {
    const char* name;
    uint64_t offset, size;     // the range read ahead
    std::vector<size_t> reads;  // sizes asked in turn, from the range's start on (0: jump back to the start)
};

TEST(ReadAhead, GivesTheStreamsBytes) {
    TempDir dir;
    const std::string path = dir.Path("bytes.bin");
    std::string bytes(3 * 1024 * 1024 + 777, '\0');
    std::mt19937 rng(3);
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteFile(path, bytes);
    const uint64_t fileSize = bytes.size();
    const Case cases[] = {
        {"blocks of the pass", 44, fileSize - 44, {131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072, 131072, 131072, 131072, 131072, 131072, 131072, 131072,
                                                   131072}},
        {"odd sizes across blocks", 3, 1000000, {1, 262143, 262145, 300000, 175711}},
        {"past the range", 100, 500000, {400000, 200000, 50000}},
        {"past the end of the file", 5, fileSize, {3000000, 500000, 500000}},
        {"a jump back", 10, 2000000, {700000, 0, 100000}},
    };
    for (const Case& c : cases) {
        twr::FileHandle stream = twr::OpenFile(path.c_str(), "rb");
        ASSERT_TRUE(stream);
        twr::cli::ReadAhead reader(twr::StreamByteSource(stream.get()), c.offset, c.size);
        const twr::ByteSource source = reader.Source();
        uint64_t at = c.offset;
        for (size_t want : c.reads) {
            if (want == 0) {
                at = c.offset;
                continue;
            }
            std::string got(want, '\0');
            const size_t n = twr::ReadFully(source, at, reinterpret_cast<unsigned char*>(got.data()), want);
            const size_t expected = at >= fileSize ? 0 : static_cast<size_t>(std::min<uint64_t>(want, fileSize - at));
            ASSERT_EQ(expected, n) << c.name << " at " << at;
            ASSERT_EQ(bytes.substr(static_cast<size_t>(at), n), got.substr(0, n)) << c.name << " at " << at;
            at += n;
        }
    }
}

}  // namespace

#if TWR_MAPS_FILES
// Lent bytes are the file's own wherever they are asked for, also after the
// pages far behind were given back; what the mapping cannot lend (past the
// file's end, or without the slack after it) is refused, and read instead.
TEST(MappedSource, LendsTheFilesBytes) {
    TempDir dir;
    const std::string path = dir.Path("bytes.bin");
    std::string bytes(3 * twr::kViewLastsBytes + 4096 * 3 + 100, '\0');
    std::mt19937 rng(5);
    for (char& c : bytes) c = static_cast<char>(rng());
    WriteFile(path, bytes);
    twr::FileHandle stream = twr::OpenFile(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    const uint64_t offset = 4096 + 44;
    twr::cli::MappedSource mapped(fileno(stream.get()), twr::StreamByteSource(stream.get()), offset, bytes.size() + 1000);
    ASSERT_TRUE(mapped.mapped());
    const twr::ByteSource source = mapped.Source();
    ASSERT_NE(source.view, nullptr);
    const auto expectLent = [&](uint64_t at, size_t size) {
        const unsigned char* lent = source.view(source.context, at, size);
        ASSERT_NE(lent, nullptr) << "at " << at;
        ASSERT_EQ(0, std::memcmp(lent, bytes.data() + at, size)) << "at " << at;
    };
    for (uint64_t at = offset; at + 131072 + twr::kViewSlack <= bytes.size(); at += 131072) expectLent(at, 131072);
    // The pages given back come again from the file when asked for.
    expectLent(offset, 4096);
    EXPECT_EQ(source.view(source.context, offset - 100, 10), nullptr) << "before the mapping";
    EXPECT_EQ(source.view(source.context, bytes.size() - 50, 100), nullptr) << "past the file's end";
    std::string tail(200, '\0');
    EXPECT_EQ(twr::ReadFully(source, bytes.size() - 100, reinterpret_cast<unsigned char*>(tail.data()), 200), 100u);
    EXPECT_EQ(tail.substr(0, 100), bytes.substr(bytes.size() - 100));
}
#else
TEST(MappedSource, LendsTheFilesBytes) { GTEST_SKIP() << "this system's build reads through the ring, not a mapping"; }
#endif

// A large file analysed through the tool's read-ahead gives the very figures
// of the library's own reads: statistics and quality figures alike, with
// the tiles measured on other threads.
TEST(ReadAhead, AnalysesAsTheLibraryDoes) {
    TempDir dir;
    std::mt19937 rng(11);
    struct File {
        const char* name;
        uint16_t channels, bits;
        size_t cut;  // bytes cut off the data's end, inside a frame
    };
    const File files[] = {{"16-bit stereo", 2, 16, 0}, {"24-bit, 3 channels, cut in a frame", 3, 24, 4},
                          {"8-bit mono", 1, 8, 0}, {"32-bit stereo", 2, 32, 0}};
    twr::cli::WorkerPool pool(3);
    const twr::QualityWorkers workers = twr::cli::WorkersOf(pool, 3);
    for (const File& f : files) {
        const size_t frames = (twr::cli::ReadAhead::kWorthwhileBytes + 3 * twr::kViewLastsBytes) / (f.channels * f.bits / 8);
        std::vector<int64_t> samples(frames * f.channels);
        const int64_t top = (int64_t{1} << (f.bits - 1)) - 1;
        for (size_t i = 0; i < samples.size(); ++i) {
            // A slow wave with noise on it, clipped now and then.
            const double wave = std::sin(static_cast<double>(i / f.channels) * 0.001) * 1.2;
            const int64_t s = static_cast<int64_t>(wave * static_cast<double>(top)) + static_cast<int64_t>(rng() % 64) - 32;
            samples[i] = std::clamp(s, -top - 1, top);
        }
        Format format;
        format.channels = f.channels;
        format.bitsPerSample = f.bits;
        std::string wav = SimpleWav(format, samples);
        wav.resize(wav.size() - f.cut);
        const std::string path = dir.Path("big.wav");
        WriteFile(path, wav);

        twr::WaveAnalysis plain, ahead;
        twr::QualityRun plainQuality, aheadQuality;
        ASSERT_EQ(twr::AnalyseWithQuality(path.c_str(), plain, {}, nullptr, plainQuality), twr::AnalysisStatus::Ok);
        twr::cli::ReadAheadSlot slot;
        const twr::SourceWrapper wrapper = twr::cli::ReadAheadWrapper(slot);
        ASSERT_EQ(twr::AnalyseWithQuality(path.c_str(), ahead, {}, &workers, aheadQuality, nullptr, nullptr, &wrapper),
                  twr::AnalysisStatus::Ok);
        for (unsigned c = 0; c < f.channels; ++c) {
            const twr::ChannelStats &a = plain.stats[c], &b = ahead.stats[c];
            EXPECT_EQ(a.peak, b.peak) << f.name;
            EXPECT_EQ(a.rms, b.rms) << f.name;
            EXPECT_EQ(a.meanAbs, b.meanAbs) << f.name;
            EXPECT_EQ(a.minSample, b.minSample) << f.name;
            EXPECT_EQ(a.maxSample, b.maxSample) << f.name;
            const twr::ChannelQuality &qa = plainQuality.quality.channels[c], &qb = aheadQuality.quality.channels[c];
            EXPECT_EQ(qa.samples, qb.samples) << f.name;
            EXPECT_EQ(qa.dcOffset, qb.dcOffset) << f.name;
            EXPECT_EQ(qa.rms, qb.rms) << f.name;
            EXPECT_EQ(qa.clipped, qb.clipped) << f.name;
            EXPECT_EQ(qa.clippedRuns, qb.clippedRuns) << f.name;
            EXPECT_EQ(qa.zeroCrossings, qb.zeroCrossings) << f.name;
            EXPECT_EQ(qa.bitsUsed, qb.bitsUsed) << f.name;
        }
        const double ra = plainQuality.quality.correlation, rb = aheadQuality.quality.correlation;
        EXPECT_TRUE(ra == rb || (std::isnan(ra) && std::isnan(rb))) << f.name << ": " << ra << " vs " << rb;
    }
}

// A team runs every task of a round exactly once, rounds of any count one
// after another, with its helpers beside the caller: the first two tasks of
// a round wait for each other, which they cannot if one thread runs both.
TEST(ThreadTeam, RunsEveryTaskOnceARoundSideBySide) {
    struct Round {
        std::vector<int> runs;  // plain counts: a missing wait for a helper shows as a race
        std::atomic<int> met{0};
        bool together = true;
    };
    twr::cli::ThreadTeam team(3);
    const twr::TaskTeam& hook = *team.Team();
    for (int r = 0; r < 2000; ++r) {
        const size_t count = static_cast<size_t>(r % 10);
        Round round;
        round.runs.assign(count, 0);
        const bool meet = r % 400 == 2;
        hook.run(hook.context, count,
                 meet ? +[](void* argument, size_t i) {
                     auto& rd = *static_cast<Round*>(argument);
                     ++rd.runs[i];
                     if (i > 1) return;
                     rd.met.fetch_add(1);
                     const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                     while (rd.met.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                     if (rd.met.load() < 2) rd.together = false;
                 }
                      : +[](void* argument, size_t i) { ++static_cast<Round*>(argument)->runs[i]; },
                 &round);
        for (size_t i = 0; i < count; ++i) ASSERT_EQ(round.runs[i], 1) << "round " << r << ", task " << i;
        EXPECT_TRUE(round.together) << "round " << r << ": its first two tasks ran one after the other";
    }
}

#if TWR_MAPS_FILES
// A file that another program cuts short while bytes of it are lent reads
// as zeros past its new end, as samples past a file's end count, instead of
// ending the run with a bus error; the bytes before stay its own, and bytes
// past the new end are not lent again (they are read, and found gone).
TEST(MappedSource, AFileCutShortMeanwhileReadsAsZeros) {
    // A user-mode emulator does not run an access again after the program's
    // own bus-error handler has mended the page: the test would never end.
    if (std::string(TWR_RUN_PREFIX).find_first_not_of(' ') != std::string::npos)
        GTEST_SKIP() << "under the emulator " << TWR_RUN_PREFIX << "the handler's mended pages are not read again";
    TempDir dir;
    const std::string path = dir.Path("cut.bin");
    std::string bytes(4 << 20, '\0');
    std::mt19937 rng(9);
    for (char& c : bytes) c = static_cast<char>(rng() | 1);
    WriteFile(path, bytes);
    twr::FileHandle stream = twr::OpenFile(path.c_str(), "rb");
    ASSERT_TRUE(stream);
    twr::cli::MappedSource mapped(fileno(stream.get()), twr::StreamByteSource(stream.get()), 0, bytes.size());
    ASSERT_TRUE(mapped.mapped());
    const twr::ByteSource source = mapped.Source();
    mapped.Finish();  // nothing maps pages ahead: the cut pages are the test's to meet
    const size_t at = 3 << 20;
    const unsigned char* lent = source.view(source.context, at, 4096);
    ASSERT_NE(lent, nullptr);
    ASSERT_EQ(truncate(path.c_str(), 1 << 20), 0);
    EXPECT_EQ(std::count(lent, lent + 4096, 0), 4096) << "past the new end";
    EXPECT_EQ(source.view(source.context, at + 4096, 4096), nullptr) << "lent after the cut";
    unsigned char byte = 0;
    EXPECT_EQ(twr::ReadFully(source, at + 4096, &byte, 1), 0u);
    const unsigned char* kept = source.view(source.context, 4096, 4096);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(0, std::memcmp(kept, bytes.data() + 4096, 4096)) << "before it";
}
#endif

// A file that another program cuts short while the pass reads it: once the
// first block has been handed over, the file loses all but 1000 bytes of the
// rest. The statistics are those of the samples read with zeros after them
// (as the text report always had them), a warning says how much was read,
// and the quality figures are those of the bytes read, as of a file that
// ended there: whether the bytes are read or lent from a mapping.
struct CutAfterFirstBlock {
    std::string path;
    uint64_t extra;          // bytes kept after the first block
    // Cut instead to `extra` bytes once the second block is lent, before the
    // pass reads it (a mapping's pages of it are then gone).
    bool beforeRead = false;
    uint64_t cutAt = 0;      // the file's size once cut
    uint64_t cutLentAt = 0;  // beforeRead: the offset of the block lent before the cut
    bool lent = false;       // the first block was lent in place
    unsigned views = 0;
    twr::ByteSource inner{};
#if TWR_MAPS_FILES
    std::unique_ptr<twr::cli::MappedSource> mapped;
#endif

    void Cut(uint64_t end) {
        if (cutAt) return;
        cutAt = end + extra;
        std::filesystem::resize_file(path, cutAt);
    }
    static size_t Read(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
        auto& c = *static_cast<CutAfterFirstBlock*>(self);
        const size_t n = c.inner.read(c.inner.context, offset, buffer, size);
        if (!c.beforeRead) c.Cut(offset + n);
        return n;
    }
    static const unsigned char* View(void* self, uint64_t offset, size_t size) {
        auto& c = *static_cast<CutAfterFirstBlock*>(self);
        const unsigned char* lent = c.inner.view(c.inner.context, offset, size);
        if (!lent) return nullptr;
        if (!c.cutAt) c.lent = true;
        if (!c.beforeRead) {
            c.Cut(offset + size);
        } else if (++c.views == 2) {
            c.cutLentAt = offset;
            c.cutAt = c.extra;
            std::filesystem::resize_file(c.path, c.cutAt);
        }
        return lent;
    }
    static uint64_t Intact(void* self, uint64_t end) {
        auto& c = *static_cast<CutAfterFirstBlock*>(self);
        return c.inner.intact(c.inner.context, end);
    }
    // The inner source, its reads and lendings watched.
    twr::ByteSource Watched(bool lends) {
        return twr::ByteSource{this, Read, lends ? View : nullptr, nullptr, inner.intact ? Intact : nullptr};
    }
};

// The file the cut tests read: 16-bit stereo frames of a loud pattern.
Format StereoSixteen() {
    Format format;
    format.channels = 2;
    format.bitsPerSample = 16;
    return format;
}
std::vector<int64_t> Noise(size_t frames) {
    std::vector<int64_t> samples(2 * frames);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int64_t>((i * 7919) % 20001) - 10000;
    return samples;
}

TEST(ReadAhead, AFileCutShortWhileReadIsMeasuredAsRead) {
    TempDir dir;
    const Format format = StereoSixteen();
    const std::vector<int64_t> samples = Noise(200000);
    const std::string wav = SimpleWav(format, samples);
    const uint64_t dataOffset = 44, expected = samples.size() * 2;
    for (const bool lend : {false, true}) {
#if !TWR_MAPS_FILES
        if (lend) continue;
#endif
        if (lend && std::string(TWR_RUN_PREFIX).find_first_not_of(' ') != std::string::npos) continue;
        const std::string path = dir.Path("cut.wav");
        WriteFile(path, wav);
        CutAfterFirstBlock cutter{path, 1000};
        const twr::SourceWrapper wrapper{
            &cutter,
            [](void* context, const twr::InputFile& file, const twr::ByteSource& stream, uint64_t offset, uint64_t size,
               unsigned) {
                (void)file;
                (void)offset;
                (void)size;
                auto& c = *static_cast<CutAfterFirstBlock*>(context);
                c.inner = stream;
                return c.Watched(false);
            },
            [](void*) {}};
        twr::SourceWrapper lending = wrapper;
#if TWR_MAPS_FILES
        lending.begin = [](void* context, const twr::InputFile& file, const twr::ByteSource& stream, uint64_t offset,
                           uint64_t size, unsigned) {
            auto& c = *static_cast<CutAfterFirstBlock*>(context);
            c.mapped = std::make_unique<twr::cli::MappedSource>(file.Descriptor(), stream, offset, size, false);
            c.mapped->Finish();  // no pages mapped ahead: the pass meets the cut itself
            c.inner = c.mapped->Source();
            return c.Watched(true);
        };
#endif
        twr::WaveAnalysis analysis;
        twr::QualityRun quality;
        ASSERT_EQ(twr::AnalyseWithQuality(path.c_str(), analysis, {}, nullptr, quality, nullptr, nullptr,
                                          lend ? &lending : &wrapper),
                  twr::AnalysisStatus::Ok);
        ASSERT_GT(cutter.cutAt, dataOffset + 1000) << lend;
        EXPECT_EQ(cutter.lent, lend);
        const uint64_t read = cutter.cutAt - dataOffset;
        ASSERT_LT(read, expected) << lend;

        const auto warnings = twr::AnalysisWarnings(analysis.scan, analysis.sampleBytesGone);
        EXPECT_EQ(warnings.size(), 1u) << lend;
        if (!warnings.empty()) {
            EXPECT_STREQ(warnings[0].code, "shrunk");
            EXPECT_EQ(warnings[0].message, "the file was cut short while it was read: " + std::to_string(read) +
                                               " of the " + std::to_string(expected) +
                                               " bytes of samples expected were read; the rest count as zeros");
        }

        // The statistics: the samples read, then zeros.
        std::vector<int64_t> zeroed = samples;
        std::fill(zeroed.begin() + static_cast<ptrdiff_t>(read / 2), zeroed.end(), 0);
        WriteFile(dir.Path("zeroed.wav"), SimpleWav(format, zeroed));
        twr::WaveAnalysis zeros;
        ASSERT_EQ(twr::AnalyseWaveFile(dir.Path("zeroed.wav").c_str(), nullptr, zeros), twr::AnalysisStatus::Ok);
        // The quality figures: those of the file as it ended.
        WriteFile(dir.Path("ended.wav"), wav.substr(0, static_cast<size_t>(cutter.cutAt)));
        twr::WaveAnalysis ended;
        twr::QualityRun endedQuality;
        ASSERT_EQ(twr::AnalyseWithQuality(dir.Path("ended.wav").c_str(), ended, {}, nullptr, endedQuality),
                  twr::AnalysisStatus::Ok);
        for (unsigned c = 0; c < format.channels; ++c) {
            const twr::ChannelStats &a = analysis.stats[c], &b = zeros.stats[c];
            EXPECT_EQ(a.peak, b.peak);
            EXPECT_EQ(a.rms, b.rms);
            EXPECT_EQ(a.meanAbs, b.meanAbs);
            EXPECT_EQ(a.minSample, b.minSample);
            EXPECT_EQ(a.maxSample, b.maxSample);
            const twr::ChannelQuality &qa = quality.quality.channels[c], &qb = endedQuality.quality.channels[c];
            EXPECT_EQ(qa.samples, read / 4) << lend;
            EXPECT_EQ(qa.samples, qb.samples) << lend;
            EXPECT_EQ(qa.rms, qb.rms) << lend;
            EXPECT_EQ(qa.dcOffset, qb.dcOffset) << lend;
            EXPECT_EQ(qa.zeroCrossings, qb.zeroCrossings) << lend;
            EXPECT_EQ(qa.trailingSilence, qb.trailingSilence) << lend;
        }
    }
}

#if TWR_MAPS_FILES
// A file cut far short after the pass read a good part of it, while a block
// of it was lent and not yet read: the block's pages are gone and read as
// zeros. The warning counts the bytes the pass read before the lowest page
// that read as zeros, not the file's size now.
TEST(ReadAhead, AFileCutShortUnderALentBlockCountsWhatWasRead) {
    if (std::string(TWR_RUN_PREFIX).find_first_not_of(' ') != std::string::npos)
        GTEST_SKIP() << "a run under a tool may catch the bus error itself";
    TempDir dir;
    const Format format = StereoSixteen();
    const std::vector<int64_t> samples = Noise(400000);
    const std::string wav = SimpleWav(format, samples);
    const uint64_t dataOffset = 44, expected = samples.size() * 2, page = 4096;
    const std::string path = dir.Path("cut.wav");
    WriteFile(path, wav);
    CutAfterFirstBlock cutter{path, dataOffset + 1000, true};
    const twr::SourceWrapper lending{
        &cutter,
        [](void* context, const twr::InputFile& file, const twr::ByteSource& stream, uint64_t offset, uint64_t size,
           unsigned) {
            auto& c = *static_cast<CutAfterFirstBlock*>(context);
            c.mapped = std::make_unique<twr::cli::MappedSource>(file.Descriptor(), stream, offset, size, false);
            c.mapped->Finish();  // no pages mapped ahead: the pass meets the cut itself
            c.inner = c.mapped->Source();
            return c.Watched(true);
        },
        [](void*) {}};
    twr::WaveAnalysis analysis;
    ASSERT_EQ(twr::AnalyseWaveFile(path.c_str(), nullptr, analysis, nullptr, &lending), twr::AnalysisStatus::Ok);
    ASSERT_TRUE(cutter.lent);
    ASSERT_GT(cutter.cutLentAt, cutter.cutAt + 2 * page);
    // The pass read the second block's first page first: zeros from there.
    const uint64_t read = cutter.cutLentAt / page * page - dataOffset;
    ASSERT_LT(read, expected);
    const auto warnings = twr::AnalysisWarnings(analysis.scan, analysis.sampleBytesGone);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_STREQ(warnings[0].code, "shrunk");
    EXPECT_EQ(warnings[0].message, "the file was cut short while it was read: " + std::to_string(read) + " of the " +
                                       std::to_string(expected) +
                                       " bytes of samples expected were read; the rest count as zeros");
}
#endif

// The reading threads' accumulators belong to the run: a thread keeps its own
// from file to file, and a later run never hands out an earlier run's.
TEST(ThreadAccumulators, OneForEachThreadOfARun) {
    twr::cli::ThreadAccumulators earlier;
    twr::QualityAccumulator& before = earlier.ForThisThread();
    twr::cli::ThreadAccumulators accumulators;
    twr::QualityAccumulator& mine = accumulators.ForThisThread();
    EXPECT_NE(&mine, &before);
    EXPECT_EQ(&accumulators.ForThisThread(), &mine);
    twr::QualityAccumulator* others[2] = {};
    std::thread a([&] { others[0] = &accumulators.ForThisThread(); });
    std::thread b([&] { others[1] = &accumulators.ForThisThread(); });
    a.join();
    b.join();
    EXPECT_NE(others[0], others[1]);
    EXPECT_NE(others[0], &mine);
    EXPECT_NE(others[1], &mine);
}

#if defined(__linux__)
namespace {

// Runs body on a thread of its own that may run only on the first `count`
// processors of this thread's mask; false when there are not that many.
bool OnProcessors(unsigned count, const std::function<void()>& body) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0 || static_cast<unsigned>(CPU_COUNT(&mine)) < count) return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && static_cast<unsigned>(taken) < count; ++cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    bool pinned = false;
    std::thread([&] {
        pinned = sched_setaffinity(0, sizeof chosen, &chosen) == 0;
        if (pinned) body();
    }).join();
    return pinned;
}

}  // namespace

// The tool's threads are counted from the processors it may run on, not
// the machine's: under a mask of one processor the count is one.
TEST(UsableProcessors, FollowTheAffinityMask) {
    for (unsigned count : {1u, 2u, 3u}) {
        unsigned seen = 0;
        if (!OnProcessors(count, [&] { seen = twr::cli::UsableProcessors(); })) continue;
        EXPECT_EQ(seen, count) << "under a mask of " << count;
    }
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    EXPECT_EQ(twr::cli::UsableProcessors(), static_cast<unsigned>(CPU_COUNT(&mine)));
}

#if TWR_MAPS_FILES
// A large file gives the library's very figures however few processors the
// tool has: on one it is read as the library reads it (no thread of its
// own), on a few it is mapped with no team, on more the channels are
// measured side by side.
TEST(ReadAhead, FewProcessorsGiveTheLibrarysFigures) {
    TempDir dir;
    std::mt19937 rng(17);
    struct Case {
        unsigned processors;
        bool mapped, team;
    };
    const Case cases[] = {{1, false, false}, {2, true, false}, {4, true, false}, {6, true, true}};
    for (const uint16_t bits : {uint16_t{16}, uint16_t{32}}) {
        const uint16_t channels = 2;
        const size_t frames =
            (twr::cli::ReadAhead::kWorthwhileBytes + 3 * twr::kViewLastsBytes) / (channels * bits / 8);
        std::vector<int64_t> samples(frames * channels);
        const int64_t top = (int64_t{1} << (bits - 1)) - 1;
        for (int64_t& s : samples) s = static_cast<int64_t>(rng() % static_cast<uint64_t>(top)) - top / 2;
        Format format;
        format.channels = channels;
        format.bitsPerSample = bits;
        const std::string path = dir.Path("few.wav");
        WriteFile(path, SimpleWav(format, samples));
        twr::WaveAnalysis plain;
        ASSERT_EQ(twr::AnalyseWaveFile(path.c_str(), dir.Path("plain.txt").c_str(), plain), twr::AnalysisStatus::Ok);
        for (const Case& c : cases) {
            twr::WaveAnalysis ahead;
            twr::AnalysisStatus status = twr::AnalysisStatus::Ok;
            bool mapped = false, team = false;
            const bool ran = OnProcessors(c.processors, [&] {
                twr::cli::ReadAheadSlot slot;
                const twr::SourceWrapper wrapper = twr::cli::ReadAheadWrapper(slot);
                status = twr::AnalyseWaveFile(path.c_str(), dir.Path("ahead.txt").c_str(), ahead, nullptr, &wrapper);
                mapped = slot.mapped != nullptr;
                team = mapped && slot.mapped->Source().team != nullptr;
            });
            if (!ran) continue;  // fewer processors here than the case takes
            const std::string name = std::to_string(bits) + "-bit on " + std::to_string(c.processors) + " processors";
            ASSERT_EQ(status, twr::AnalysisStatus::Ok) << name;
            EXPECT_EQ(mapped, c.mapped) << name;
            EXPECT_EQ(team, c.team) << name;
            for (unsigned ch = 0; ch < channels; ++ch) {
                const twr::ChannelStats &a = plain.stats[ch], &b = ahead.stats[ch];
                EXPECT_EQ(a.peak, b.peak) << name;
                EXPECT_EQ(a.rms, b.rms) << name;
                EXPECT_EQ(a.meanAbs, b.meanAbs) << name;
                EXPECT_EQ(a.minSample, b.minSample) << name;
                EXPECT_EQ(a.maxSample, b.maxSample) << name;
            }
        }
    }
}
#endif
#endif
