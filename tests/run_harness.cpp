#include "run_harness.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "test_support.h"
#include "wav_analysis.h"

namespace wavtest {

RunLines RunCaught(const char* input, const char* output) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    int written = twr::RunWavAnalysis(input, output, twr::RunConsole{out, err});
    RunLines lines{written, StreamText(out), StreamText(err)};
    std::fclose(out);
    std::fclose(err);
    return lines;
}

FileOutcome RunOnBytes(const std::string& name, const std::string& bytes, const std::string& inputName) {
    TempDir dir;
    const std::string in = dir.Path(inputName), out = dir.Path("report.txt");
    WriteFile(in, bytes);
    struct stat before;
    stat(in.c_str(), &before);
    const auto start = std::chrono::steady_clock::now();
    FileOutcome o{RunCaught(in.c_str(), out.c_str()), false, ""};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    o.reportExists = FileExists(out);
    if (o.reportExists) o.report = ReadFile(out);

    EXPECT_LT(seconds, 10.0) << name;  // gross overruns only; speed belongs to the benchmark
    const RunLines& r = o.lines;
    if (r.reportWritten == 1) {
        EXPECT_EQ(r.err, "") << name;
        EXPECT_EQ(r.out, "Analysis complete! Report written to: " + out + "\n") << name;
        EXPECT_TRUE(o.report.ends_with("========================================\n")) << name;
    } else {
        EXPECT_EQ(r.reportWritten, 0) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_TRUE(r.err.starts_with("Error: ") && r.err.ends_with("\n")) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name;
        EXPECT_FALSE(o.reportExists) << name;
    }
    struct stat after;
    stat(in.c_str(), &after);
    EXPECT_EQ(ReadFile(in), bytes) << name;
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << name;
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << name;
    return o;
}

void ExpectCase(const FileCase& c) {
    FileOutcome o = RunOnBytes(c.name, c.bytes);
    if (c.error) {
        EXPECT_EQ(o.lines.err, c.error) << c.name;
        return;
    }
    EXPECT_EQ(o.lines.reportWritten, 1) << c.name << ": " << o.lines.err;
    if (c.inReport) EXPECT_NE(o.report.find(c.inReport), std::string::npos) << c.name;
}

}  // namespace wavtest
