// wavreport: the command-line face of the analysis.
#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "json_form.h"
#include "manifest.h"
#include "options.h"
#include "platform_paths.h"
#include "text_form.h"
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
    // Keeping it, 10^5 files of 64 KiB took 0.75 s instead of 1.1 s on 15
    // threads. Memory stays flat: the next file takes the same blocks again.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // Setting the trim threshold fixes the mapping threshold at 128 KiB, which
    // a file's run scratch passes: it would be mapped and unmapped per file.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
    Options options;
    if (int status = ParseOptions(argc, argv, options); status >= 0) return status;
    // As many as the processors the tool may run on (an affinity mask counts).
    const unsigned jobs = options.jobs ? options.jobs : UsableProcessors();

    const bool batch = options.json || options.jsonl || options.csv || options.haveDirectory;
    const char* form = options.json ? "--json" : options.jsonl ? "--jsonl" : "--csv";
    if (int(options.json) + int(options.jsonl) + int(options.csv) > 1)
        return UsageError("--json, --jsonl and --csv are three forms of one output; take one");
    const bool machine = options.json || options.jsonl || options.csv;
    // The envelope is a member of the JSON objects; a CSV row has no room for it.
    if (options.envelopePoints && !options.json && !options.jsonl) return UsageError("--envelope goes with --json or --jsonl");
    if (machine && options.haveDirectory)
        return UsageError(std::string(form) + " writes no text reports; it does not take -d");
    if (options.haveJsonOutput && !machine) return UsageError("-o goes with --json, --jsonl or --csv");
    if (options.nulSeparated && !options.haveFilesFrom) return UsageError("-0 goes with --files-from");
    if (options.haveFilesFrom && !batch) return UsageError("--files-from goes with -d, --json, --jsonl or --csv");
    // Resuming needs what is already done: the reports in DIR, or the lines of FILE.
    if (options.skipExisting && !options.haveDirectory && !(options.jsonl && options.jsonOutput != "-"))
        return UsageError("--skip-existing goes with -d, or with --jsonl and -o FILE");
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
        const int status = options.paths.empty() ? 1 : RunJson(options, jobs);
        return errors.empty() ? status : std::max(status == 3 ? 1 : status, 1);
    }
    if (machine) return RunJson(options, jobs);
    if (!options.checksums.empty()) return UsageError("--checksum goes with --json, --jsonl or --csv");
    if (options.haveManifest || options.haveVerifyManifest)
        return UsageError("--manifest and --verify-manifest go with --json, --jsonl or --csv");
    if (!options.checks.empty()) return UsageError("--check goes with --json, --jsonl or --csv");
    if (options.haveSilenceThreshold)
        return UsageError("--silence-threshold goes with --json, --jsonl or --csv");
    if (options.loudness) return UsageError("--loudness goes with --json, --jsonl or --csv");
    if (options.haveDirectory) return RunDirectory(options, jobs);
    if (options.paths.size() != 2) return UsageError("expected INPUT and OUTPUT paths");
    return RunSingleFile(options);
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
