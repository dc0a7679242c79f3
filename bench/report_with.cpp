// `wavreport IN OUT` through the library's own path with a chosen build of
// the statistics kernels, for the file benchmark: report_with BUILD IN OUT.
// report_with --list names the builds this processor runs.
#include <cstdio>
#include <string_view>

#include "channel_kernels.h"
#include "wav_analysis.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const twr::SumKernels* k : twr::CompiledKernels())
            if (k->runsHere()) std::printf("%s\n", k->name);
        return 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: report_with BUILD IN OUT\n");
        return 2;
    }
    const twr::SumKernels* kernels = twr::FindKernels(argv[1]);
    if (kernels == nullptr || !kernels->runsHere()) {
        std::fprintf(stderr, "report_with: build %s does not run here\n", argv[1]);
        return 77;
    }
    twr::ForceKernels(kernels);
    return twr::RunWavAnalysis(argv[2], argv[3]) == 1 ? 0 : 1;
}
