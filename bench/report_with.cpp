// `wavreport IN OUT` with a chosen build of the statistics kernels, for the
// file benchmark:
//
//     report_with BUILD IN OUT               the library's own path (as WAVReports)
//     report_with --read-ahead BUILD IN OUT  the tool's path, reading ahead on a thread
//     report_with --list                     the builds this processor runs
#include <cstdio>
#include <string_view>

#include "channel_kernels.h"
#include "read_ahead.h"
#include "wav_analysis.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const twr::SumKernels* k : twr::CompiledKernels())
            if (k->runsHere()) std::printf("%s\n", k->name);
        return 0;
    }
    const bool readAhead = argc == 5 && std::string_view(argv[1]) == "--read-ahead";
    if (argc != 4 && !readAhead) {
        std::fprintf(stderr, "usage: report_with [--read-ahead] BUILD IN OUT | report_with --list\n");
        return 2;
    }
    char** args = argv + (readAhead ? 2 : 1);
    const twr::SumKernels* kernels = twr::FindKernels(args[0]);
    if (kernels == nullptr || !kernels->runsHere()) {
        std::fprintf(stderr, "report_with: build %s does not run here\n", args[0]);
        return 77;
    }
    twr::ForceKernels(kernels);
    if (!readAhead) return twr::RunWavAnalysis(args[1], args[2]) == 1 ? 0 : 1;
    twr::cli::ReadAheadSlot slot;
    const twr::SourceWrapper wrapper = twr::cli::ReadAheadWrapper(slot);
    twr::WaveAnalysis analysis;
    twr::AnalysisStatus status = twr::AnalyseWaveFile(args[1], args[2], analysis, nullptr, &wrapper);
    if (status == twr::AnalysisStatus::Ok) status = twr::WriteReportFile(args[2], args[1], analysis);
    return status == twr::AnalysisStatus::Ok ? 0 : 1;
}
