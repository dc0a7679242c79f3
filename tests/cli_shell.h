// Running the tool from tests: command lines through the shell, with both
// streams captured, and a fixture that skips when the tool is not built.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace wavtest {

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct CliResult {
    int status;
    std::string out, err;
};

// Runs a command line in the given directory, capturing both streams.
inline CliResult Shell(const std::string& args, const std::string& cwd = ".") {
    TempDir capture;
    std::string out = capture.Path("out"), err = capture.Path("err");
    std::string command = "cd " + Quote(cwd) + " && " + args + " >" + Quote(out) + " 2>" + Quote(err) + " </dev/null";
    int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
}

#if defined(TWR_CLI)
inline const std::string kCli = TWR_RUN_PREFIX + Quote(TWR_CLI);
#else
inline const std::string kCli;
#endif

// Tests of the tool, skipped in a build that leaves it out.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        if (kCli.empty()) GTEST_SKIP() << "wavreport is not built (nlohmann/json.hpp was not found)";
    }
};

}  // namespace wavtest
