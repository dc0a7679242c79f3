// Calls of the entry share nothing: many threads at once give the reports
// and console lines of single calls.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "TindrelWAVReporter.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

std::u16string Ascii16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(Concurrency, ThreadsCallingAtOnceGetSingleCallResults) {
    constexpr int kThreads = 16, kCalls = 100;
    TempDir dir;
    std::vector<std::string> inputs, expected;
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int64_t> samples;
        for (int i = 0; i < 3000 + 100 * t; ++i) samples.push_back((i * (t + 3) * 7919) % 60000 - 30000);
        inputs.push_back(dir.Path("in" + std::to_string(t) + ".wav"));
        WriteFile(inputs.back(), SimpleWav({.channels = static_cast<uint16_t>(1 + t % 3)}, samples));
    }
    {
        CapturedConsole quiet;
        for (int t = 0; t < kThreads; ++t) {
            std::string single = dir.Path("single" + std::to_string(t) + ".txt");
            WAVReports(Ascii16(inputs[t]).c_str(), Ascii16(single).c_str());
            expected.push_back(ReadFile(single));
        }
    }
    CapturedConsole console;
    std::vector<std::thread> threads;
    std::vector<int> mismatches(kThreads, 0), results(kThreads, 999);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int call = 0; call < kCalls; ++call) {
                // Every other thread also meets a failure, so both streams are busy.
                std::string in = (t % 2 && call % 10 == 0) ? dir.Path("missing" + std::to_string(t) + ".wav")
                                                            : inputs[t];
                std::string out = dir.Path("out" + std::to_string(t) + ".txt");
                results[t] = WAVReports(Ascii16(in).c_str(), Ascii16(out).c_str()) == 999 ? results[t] : -1;
                if (in == inputs[t] && ReadFile(out) != expected[t]) ++mismatches[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    console.Finish();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
        EXPECT_EQ(results[t], 999) << "thread " << t;
    }
    // Every console line arrives whole.
    std::map<std::string, int> outLines, errLines;
    std::istringstream out(console.out), err(console.err);
    for (std::string line; std::getline(out, line);) ++outLines[line];
    for (std::string line; std::getline(err, line);) ++errLines[line];
    int failures = 0;
    for (int t = 0; t < kThreads; ++t) {
        int failed = t % 2 ? kCalls / 10 : 0;
        failures += failed;
        EXPECT_EQ(outLines["Analysis complete! Report written to: " + dir.Path("out" + std::to_string(t) + ".txt")],
                  kCalls - failed);
        if (failed)
            EXPECT_EQ(errLines["Error: Could not open file '" + dir.Path("missing" + std::to_string(t) + ".wav") + "'"],
                      failed);
    }
    EXPECT_EQ(outLines.size(), static_cast<size_t>(kThreads));
    EXPECT_EQ(errLines.size(), static_cast<size_t>(kThreads / 2));
    EXPECT_EQ(std::count(console.err.begin(), console.err.end(), '\n'), failures);
}

}  // namespace
