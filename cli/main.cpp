// wavreport: the command-line face of the analysis.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "combinations.h"
#include "console.h"
#include "batch.h"
#include "manifest.h"
#include "options.h"
#include "platform_paths.h"
#include "standard_input.h"
#include "thread_team.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

int Run(int argc, char** argv) {
    using namespace twr::cli;
#if defined(__GLIBC__)
    // Each file's working memory (a few hundred KiB) is freed at its end; by
    // default glibc then hands the top of the heap back to the system, and
    // every such return stops all the processors running the tool's threads.
    // Keeping it spares a run over many small files those stops. Memory
    // stays flat: the next file takes the same blocks again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Setting the trim threshold fixes the mapping threshold at 128 KiB, which
    // a file's run scratch passes: it would be mapped and unmapped per file.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
    Options options;
    if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
    if (int status = RefuseStandardInputMisuse(options); status >= 0) return status;
    // As many as the processors the tool may run on (an affinity mask counts).
    const unsigned jobs = options.jobs ? options.jobs : UsableProcessors();

    const bool machine = IsMachineForm(options.form);
    const bool batch = options.form != Form::SingleText;
    if (options.formsConflict) return UsageError("--json, --jsonl and --csv are three forms of one output; take one");
    const char* form = options.form == Form::Json ? "--json" : options.form == Form::JsonLines ? "--jsonl" : "--csv";
    if (machine && options.haveDirectory)
        return UsageError(std::string(form) + " writes no text reports; it does not take -d");
    if (int status = RefuseCombinations(options); status >= 0) return status;
    if (options.nulSeparated && !options.haveFilesFrom) return UsageError("-0 goes with --files-from");
    if (batch && options.paths.empty() && !options.haveFilesFrom && !options.haveVerifyManifest)
        return UsageError("expected at least one INPUT");
    if (options.haveManifest && options.checksums.empty()) return UsageError("--manifest needs --checksum ALG");
    if (options.haveManifestFormat && !options.haveManifest && !options.haveVerifyManifest)
        return UsageError("--manifest-format goes with --manifest or --verify-manifest");
    // A resumed run would write a manifest of the files of its own part.
    if (options.haveManifest && options.skipExisting) return UsageError("--manifest does not go with --skip-existing");
    if (options.haveVerifyManifest && machine) {
        if (options.checksums.empty()) return UsageError("--verify-manifest needs --checksum ALG (its digests' kind)");
        if (!options.paths.empty() || options.haveFilesFrom)
            return UsageError("--verify-manifest takes no INPUT: its manifest lists them");
        // A line that is not a manifest's is told and fails the run, as a
        // file that cannot be analysed does; the others are analysed.
        std::vector<ManifestEntry> entries;
        std::vector<std::string> errors;
        const bool read = ReadManifest(options.verifyManifest, ManifestFormatOf(options), DigestHexLength(options.checksums.front()),
                                       entries, errors);
        for (const std::string& e : errors) PrintLine(stderr, "wavreport: " + e + "\n");
        if (!read) return 1;
        for (ManifestEntry& e : entries) {
            if (options.expectedDigests.emplace(e.path, e.digest).second) options.paths.push_back(std::move(e.path));
        }
        if (options.paths.empty() && errors.empty()) return UsageError("the manifest lists no file");
        const int status = options.paths.empty() ? 1 : RunForm(options, jobs);
        return errors.empty() ? status : std::max(status == 3 ? 1 : status, 1);
    }
    if (options.form == Form::SingleText && options.paths.size() != 2)
        return UsageError("expected INPUT and OUTPUT paths");
    return RunForm(options, jobs);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The arguments as the system holds them, in UTF-16, taken to UTF-8: the
    // narrow argv is in the ANSI code page, which holds few names beyond ASCII
    // and turns the rest into question marks. Every path is opened from UTF-8.
    twr::UseUtf8Paths();
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments.push_back(twr::Utf8Of(wide[i]));
        LocalFree(wide);
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    if (!arguments.empty()) {
        argc = count;
        argv = pointers.data();
    }
#endif
    return twr::cli::ConsoleStatus(Run(argc, argv));
}
