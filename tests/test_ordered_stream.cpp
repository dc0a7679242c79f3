#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ordered_stream.h"

namespace {

struct Streamed {
    std::vector<int> emitted;
    size_t mostInFlight = 0;
    int calls = 0;
};

// next runs on a thread of its own, so what it sees of emit is counted atomically.

// Streams 0..count-1 through work that takes longer for some inputs.
Streamed StreamNumbers(int count, unsigned jobs, size_t window) {
    Streamed run;
    int read = 0;
    std::atomic<int> calls{0};
    std::atomic<size_t> emittedCount{0};
    twr::cli::StreamInOrder<int, std::string>(
        jobs, window,
        [&](int& item) {
            if (read == count) return false;
            item = read++;
            run.mostInFlight = std::max(run.mostInFlight, static_cast<size_t>(read) - emittedCount.load());
            return true;
        },
        [&](const int& item) {
            ++calls;
            if (item % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
            return std::to_string(item * 3);
        },
        [&](int& item, std::string& result) {
            EXPECT_EQ(result, std::to_string(item * 3));
            run.emitted.push_back(item);
            ++emittedCount;
        });
    run.calls = calls;
    return run;
}

TEST(OrderedStream, InInputOrderWithinTheWindow) {
    struct Case {
        int count;
        unsigned jobs;
        size_t window;
    };
    for (const Case& c : {Case{0, 4, 16}, Case{1, 4, 16}, Case{500, 1, 1}, Case{500, 4, 16}, Case{2000, 8, 8},
                          Case{300, 16, 4}}) {
        Streamed run = StreamNumbers(c.count, c.jobs, c.window);
        std::vector<int> expected(static_cast<size_t>(c.count));
        for (int i = 0; i < c.count; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(run.emitted, expected) << c.count << " on " << c.jobs;
        EXPECT_EQ(run.calls, c.count);
        EXPECT_LE(run.mostInFlight, std::max<size_t>(c.window, c.jobs)) << c.count << " on " << c.jobs;
    }
}

TEST(OrderedStream, AWaitingSourceDoesNotHoldBackResults) {
    // The second input comes only once the first result has been handed on,
    // as a list read from a pipe may wait on what the run writes.
    std::atomic<size_t> outCount{0};
    bool handedOnWhileWaiting = false;
    int read = 0;
    std::vector<int> out;
    twr::cli::StreamInOrder<int, int>(
        2, 8,
        [&](int& item) {
            if (read == 1) {
                for (int i = 0; i < 10000 && outCount == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                handedOnWhileWaiting = outCount > 0;
            }
            if (read == 3) return false;
            item = read++;
            return true;
        },
        [](const int& item) { return item; },
        [&](int& item, int&) {
            out.push_back(item);
            ++outCount;
        });
    EXPECT_TRUE(handedOnWhileWaiting);
    EXPECT_EQ(out, (std::vector<int>{0, 1, 2}));
}

}  // namespace

namespace {

// Many threads add to a plain counter under the lock, with sections long
// enough that some of them give up spinning and sleep: a lost update or a
// sleeper never woken fails (or hangs) the test.
TEST(OrderedStream, BriefLockExcludesAndWakesSleepers) {
    twr::cli::BriefLock lock;
    long counter = 0;
    std::atomic<int> delay{0};  // widens the section between the read and the write
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<twr::cli::BriefLock> held(lock);
                const long seen = counter;
                if (i % 1000 == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
                for (int spin = 0; spin < 20; ++spin) delay.fetch_add(1, std::memory_order_relaxed);
                counter = seen + 1;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
}

}  // namespace
