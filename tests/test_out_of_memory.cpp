// A run whose allocations fail still prints exactly one line: every
// allocation of a call, failing in turn, and from there on all of them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "TindrelWAVReporter.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

// Allocations of this thread to let through before failing; -1: all of them.
thread_local long allocationsBeforeFailure = -1;
// Whether the allocations after the first failure fail too.
thread_local bool failingOnwards = false;
// Set by Allocate when it injects a failure, and cleared by the tests before each run. It tells a
// test whether the countdown was reached at all and, together with failingOnwards, keeps later
// allocations failing.
thread_local bool failed = false;

}  // namespace

#if !defined(TWR_NO_ALLOCATION_REPLACEMENT)
// The program's own global allocation, every replaceable form of it, so that
// a test can make it fail.
namespace {

// Counts down on the calling thread and throws once the count is 0. With a count of 2, two
// allocations pass (2 to 1 to 0) and the third throws. The count then goes back to -1, so later
// allocations pass unless failingOnwards is set, in which case the failed flag alone makes each of
// them throw. Being thread_local, the count leaves the allocations of other threads alone.
void* Allocate(std::size_t size, std::size_t alignment) {
    if (allocationsBeforeFailure == 0 || (failed && failingOnwards)) {
        allocationsBeforeFailure = -1;
        failed = true;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, which would be taken below for exhausted memory.
    if (size == 0) size = 1;
    // The forms without an alignment pass 0 and so take the malloc branch. For the others the size
    // is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
    // alignment 64 become 128.
    void* p = alignment <= alignof(std::max_align_t)
                  ? std::malloc(size)
                  : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    if (!p) throw std::bad_alloc();
    return p;
}

// The nothrow forms share the same countdown, so they are numbered along with the throwing ones;
// an injected failure reaches their caller as null.
void* TryAllocate(std::size_t size, std::size_t alignment) noexcept {
    try {
        return Allocate(size, alignment);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t n) { return Allocate(n, 0); }
void* operator new[](std::size_t n) { return Allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return Allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return TryAllocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return TryAllocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return TryAllocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return TryAllocate(n, static_cast<std::size_t>(a));
}
// Memory from both malloc and aligned_alloc is released with free, so every form of delete can
// ignore its size and alignment arguments.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

// Widens byte by byte without decoding, which is right only for ASCII paths.
std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Run n lets n allocations through and fails the next one, so successive runs move the failure
// through the whole call. The loop ends at the first run that finishes without reaching its
// failure; 1000 is only a bound. The sweep is done twice, with a single failure and with all later
// allocations failing too.
TEST(OutOfMemory, EveryFailedAllocationGivesOneLine) {
#if defined(TWR_NO_ALLOCATION_REPLACEMENT)
    GTEST_SKIP() << "this build's sanitizer runtime defines the global allocation itself";
#endif
    TempDir dir;
    const std::string in = dir.Path("in.wav"), out = dir.Path("report.txt");
    WriteFile(in, SimpleWav({.channels = 12}, std::vector<int64_t>(1200, 77)));  // the per-sample pass
    const std::u16string input = Ascii16(in), output = Ascii16(out);
    const std::string completion = "Analysis complete! Report written to: " + out + "\n";
    for (bool onwards : {false, true}) {
        bool sawOutOfMemory = false, completed = false;
        for (long n = 0; n < 1000 && !completed; ++n) {
            // A report left by the previous run would otherwise spoil the check that a failed run
            // leaves no file.
            std::remove(out.c_str());
            CapturedConsole console;
            failed = false;
            failingOnwards = onwards;
            // Armed last, after the console capture is set up, so that only allocations from here
            // on count.
            allocationsBeforeFailure = n;
            int result = WAVReports(input.c_str(), output.c_str());
            // The flag is saved before it is cleared. Both the count and the flag must be reset
            // before console.Finish and the string building below, since with failingOnwards the
            // flag alone would make their allocations throw.
            const bool injected = failed;
            allocationsBeforeFailure = -1;
            failed = false;
            console.Finish();
            // The same value is expected whether the run succeeded or failed, so the outcome has
            // to be told from the console and the report file.
            EXPECT_EQ(result, 999);
            const std::string what = (onwards ? "from allocation " : "allocation ") + std::to_string(n);
            if (!injected) {
                completed = true;
                EXPECT_EQ(console.out, completion) << what;
                EXPECT_EQ(console.err, "") << what;
                continue;
            }
            if (console.err.empty()) {
                // A failure the run does not need to succeed: still its one line.
                EXPECT_EQ(console.out, completion) << what;
                continue;
            }
            EXPECT_EQ(console.out, "") << what;
            EXPECT_TRUE(console.err.starts_with("Error: ")) << what << ": " << console.err;
            EXPECT_EQ(std::count(console.err.begin(), console.err.end(), '\n'), 1) << what << ": " << console.err;
            EXPECT_FALSE(FileExists(out)) << what;
            // Other error lines are accepted for single allocations, but each of the two sweeps
            // must give this one at least once.
            sawOutOfMemory = sawOutOfMemory || console.err == "Error: Out of memory\n"; fprintf(stdout, "%s: %s", what.c_str(), console.err.c_str());
        }
        EXPECT_TRUE(completed) << "the run allocates more than 1000 times";
        EXPECT_TRUE(sawOutOfMemory) << (onwards ? "failing onwards" : "failing once");
    }
}

}  // namespace

#include "quality_run.h"
#include "worker_pool.h"

namespace {

// A file of many tiles, measured with workers beside the pass: an allocation
// of the pass that fails, at whatever point, leaves by its exception, and the
// workers are let go (they once waited for tiles for ever, and the pool with
// them), so that every later file is measured as before.
TEST(OutOfMemory, APassOfManyTilesLetsItsWorkersGo) {
#if defined(TWR_NO_ALLOCATION_REPLACEMENT)
    GTEST_SKIP() << "this build's sanitizer runtime defines the global allocation itself";
#endif
    TempDir dir;
    const std::string in = dir.Path("long.wav");
    std::vector<int64_t> samples(64 * twr::kQualityTileSamples + 4321);
    // The remainder lies in 0 to 60000, so samples run from -30000 to 30000 and fit 16 bits. For i
    // = 8, 63352 % 60001 is 3351, giving -26649.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int64_t>(i * 7919 % 60001) - 30000;
    WriteFile(in, SimpleWav({}, samples));
    // One pool serves all the runs, so a worker left stuck by a failed pass would show up in the
    // runs after it.
    twr::cli::WorkerPool pool(2);
    const twr::QualityWorkers workers = twr::cli::WorkersOf(pool, 2);
    auto measure = [&](twr::QualityRun& run) {
        twr::WaveAnalysis analysis;
        return twr::AnalyseWithQuality(in.c_str(), analysis, {}, &workers, run);
    };
    // The undisturbed result that every later measurement is compared with.
    twr::QualityRun clean;
    ASSERT_EQ(measure(clean), twr::AnalysisStatus::Ok);
    ASSERT_TRUE(clean.measured);
    bool completed = false, sawEscape = false;
    for (long n = 0; n < 2000 && !completed; ++n) {
        twr::QualityRun run;
        failed = false;
        // The flag outlives a test on the same thread, and the test above leaves it true after its
        // second sweep.
        failingOnwards = false;
        allocationsBeforeFailure = n;
        try {
            // The status is not looked at: a failed allocation may leave as an exception or be
            // absorbed by the pass, and what matters is the measurement that follows.
            measure(run);
        } catch (const std::bad_alloc&) {
            sawEscape = true;
        }
        // Read before the flag is cleared. A pass that absorbed its failure still has the flag
        // set, so the loop goes on until a run never reaches its count.
        completed = !failed;
        allocationsBeforeFailure = -1;
        failed = false;
        // Measured with injection off, on the same workers. The values must equal the first run's
        // exactly, with no tolerance.
        twr::QualityRun again;
        ASSERT_EQ(measure(again), twr::AnalysisStatus::Ok) << "allocation " << n;
        ASSERT_EQ(again.quality.channels.size(), 1u);
        EXPECT_EQ(again.quality.channels[0].rms, clean.quality.channels[0].rms) << "allocation " << n;
        EXPECT_EQ(again.quality.channels[0].clipped, clean.quality.channels[0].clipped) << "allocation " << n;
    }
    EXPECT_TRUE(completed) << "the pass allocates more than 2000 times";
    EXPECT_TRUE(sawEscape);
}

}  // namespace
