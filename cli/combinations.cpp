#include "combinations.h"

#include <algorithm>

namespace twr::cli {

namespace {

// Whether a form takes an option: always, never, or only with what gives it
// a meaning there (text reports show no loudness or silence figures, so
// those options only serve the checks that use them).
enum class Takes { Yes, No, WithLoudnessCheck, WithSilenceCheck, WithOutputFile };

struct Combination {
    bool (*given)(const Options&);
    // By form: single-file text, -d text, --json, --jsonl, --csv.
    Takes in[5];
    const char* refusal;
};

using enum Takes;

const Combination kCombinations[] = {
    {[](const Options& o) { return o.haveJsonOutput; }, {No, No, Yes, Yes, Yes}, "-o goes with --json, --jsonl or --csv"},
    {[](const Options& o) { return o.haveFilesFrom; },
     {No, Yes, Yes, Yes, Yes},
     "--files-from goes with -d, --json, --jsonl or --csv"},
    // Resuming needs what is already done: the reports in DIR, or the lines of FILE.
    {[](const Options& o) { return o.skipExisting; },
     {No, Yes, No, WithOutputFile, No},
     "--skip-existing goes with -d, or with --jsonl and -o FILE"},
    {[](const Options& o) { return !o.checksums.empty(); },
     {No, No, Yes, Yes, Yes},
     "--checksum goes with --json, --jsonl or --csv"},
    {[](const Options& o) { return o.haveManifest || o.haveVerifyManifest; },
     {No, No, Yes, Yes, Yes},
     "--manifest and --verify-manifest go with --json, --jsonl or --csv"},
    {[](const Options& o) { return !o.checks.empty(); }, {Yes, Yes, Yes, Yes, Yes}, ""},
    {[](const Options& o) { return o.haveSilenceThreshold; },
     {WithSilenceCheck, WithSilenceCheck, Yes, Yes, Yes},
     "--silence-threshold goes with --json, --jsonl or --csv, or with --check silence"},
    {[](const Options& o) { return o.haveLoudness; },
     {WithLoudnessCheck, WithLoudnessCheck, Yes, Yes, Yes},
     "--loudness goes with --json, --jsonl or --csv, or with a loudness or true-peak check"},
};

bool FormTakes(Takes takes, const Options& o) {
    switch (takes) {
        case Yes: return true;
        case No: return false;
        case WithLoudnessCheck:
            return std::any_of(o.checks.begin(), o.checks.end(), [](const Check& c) { return NeedsLoudness(c); });
        case WithSilenceCheck:
            return std::any_of(o.checks.begin(), o.checks.end(),
                               [](const Check& c) { return c.kind == Check::Kind::Silence; });
        case WithOutputFile: return o.jsonOutput != "-";
    }
    return false;
}

}  // namespace

int RefuseCombinations(const Options& options) {
    for (const Combination& c : kCombinations)
        if (c.given(options) && !FormTakes(c.in[static_cast<int>(options.form)], options)) return UsageError(c.refusal);
    return -1;
}

}  // namespace twr::cli
