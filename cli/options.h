// What the command line asks for, and how it is read.
#pragma once

#include <string>
#include <vector>

namespace twr::cli {

enum class ProgressMode { Auto, On, Off };

struct Options {
    std::string directory;
    bool haveDirectory = false;
    unsigned jobs = 0;  // 0: the number of processors
    bool json = false;
    std::string jsonOutput = "-";
    bool haveJsonOutput = false;
    bool quiet = false;
    ProgressMode progress = ProgressMode::Auto;
    bool help = false, version = false;
    std::vector<std::string> paths;
};

// Reads the whole command line into options. Returns -1 to go on, or the exit
// status after printing the help, the version or a usage error.
int ParseOptions(int argc, char** argv, Options& options);

// Prints "wavreport: MESSAGE" and the pointer to --help; returns 2.
int UsageError(const std::string& message);

}  // namespace twr::cli
