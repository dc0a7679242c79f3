// `wavreport IN OUT` with a chosen build of the statistics kernels, for the
// file benchmark:
//
//     report_with BUILD IN OUT               the library's own path (as WAVReports)
//     report_with --read-ahead BUILD IN OUT  the tool's path, reading ahead on a thread
//     report_with --json BUILD ARGS...       `wavreport ARGS...` (--json and the like),
//                                            the quality figures' build forced too
//     report_with --list                     the builds this processor runs
#include <algorithm>
#include <cstdio>
#include <string_view>
#include <thread>

#include "channel_kernels.h"
#include "quality_kernels.h"
#include "read_ahead.h"
#include "thread_team.h"
#include "wav_analysis.h"
#if defined(TWR_REPORT_WITH_JSON)
#include "batch.h"
#include "options.h"
#endif

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        for (const twr::SumKernels* k : twr::CompiledKernels())
            if (k->runsHere()) std::printf("%s\n", k->name);
        return 0;
    }
    if (argc >= 3 && std::string_view(argv[1]) == "--json") {
        // One build for both families of kernels; every build of the exact
        // sums has a quality build of the same name where it runs.
        const twr::SumKernels* kernels = twr::FindKernels(argv[2]);
        const twr::QualityKernels* quality = twr::FindQualityKernels(argv[2]);
        if (kernels == nullptr || !kernels->runsHere() || quality == nullptr) {
            std::fprintf(stderr, "report_with: build %s does not run here\n", argv[2]);
            return 77;
        }
#if defined(TWR_REPORT_WITH_JSON)
        twr::ForceKernels(kernels);
        twr::ForceQualityKernels(quality);
        twr::cli::Options options;
        argv[2] = argv[0];
        if (int status = twr::cli::ParseOptions(argc - 2, argv + 2, options); status >= 0) return status;
        if (!twr::cli::IsMachineForm(options.form))
            return twr::cli::UsageError("report_with --json runs --json, --jsonl or --csv");
        const unsigned jobs = options.jobs ? options.jobs : twr::cli::UsableProcessors();
        return twr::cli::RunForm(options, jobs);
#else
        std::fprintf(stderr, "report_with: built without the tool, so without --json\n");
        return 77;
#endif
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
