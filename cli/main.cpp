// wavreport: the command-line face of the analysis.
#include <cstdio>
#include <cstring>
#include <vector>

#include "wav_analysis.h"

#ifndef TWR_VERSION
#error "TWR_VERSION must be defined by the build"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: wavreport [OPTION]... INPUT OUTPUT\n"
    "Analyse the RIFF/WAVE file INPUT and write its text report to OUTPUT.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n"
    "  --             end of options; the next arguments are paths\n"
    "\n"
    "Exit status: 0 when the report was written, 1 when it was not, 2 on a usage error.\n";

int UsageError(const char* message, const char* argument) {
    std::fprintf(stderr, "wavreport: %s%s\n", message, argument);
    std::fputs("Try 'wavreport --help' for more information.\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> paths;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!optionsEnded && arg[0] == '-' && arg[1] != '\0') {
            if (std::strcmp(arg, "--") == 0) {
                optionsEnded = true;
            } else if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            } else if (std::strcmp(arg, "-V") == 0 || std::strcmp(arg, "--version") == 0) {
                std::printf("wavreport %s\n", TWR_VERSION);
                return 0;
            } else {
                return UsageError("unknown option ", arg);
            }
            continue;
        }
        paths.push_back(arg);
    }
    if (paths.size() != 2) return UsageError("expected INPUT and OUTPUT paths", "");
    return twr::RunWavAnalysis(paths[0], paths[1]) == 1 ? 0 : 1;
}
