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
    // By form: single-file text, -d text, --json, --jsonl, --csv, --html alone.
    Takes in[6];
    const char* refusal;
};

using enum Takes;

const Combination kCombinations[] = {
    {[](const Options& o) { return o.haveJsonOutput; }, {No, No, Yes, Yes, Yes, No}, "-o goes with --json, --jsonl or --csv"},
    {[](const Options& o) { return o.haveFilesFrom; },
     {No, Yes, Yes, Yes, Yes, Yes},
     "--files-from goes with -d, --json, --jsonl, --csv or --html"},
    // Resuming needs what is already done: the reports in DIR, or the lines of FILE.
    {[](const Options& o) { return o.skipExisting; },
     {No, Yes, No, WithOutputFile, No, No},
     "--skip-existing goes with -d, or with --jsonl and -o FILE"},
    {[](const Options& o) { return !o.checksums.empty(); },
     {No, No, Yes, Yes, Yes, No},
     "--checksum goes with --json, --jsonl or --csv"},
    {[](const Options& o) { return o.haveManifest || o.haveVerifyManifest; },
     {No, No, Yes, Yes, Yes, No},
     "--manifest and --verify-manifest go with --json, --jsonl or --csv"},
    {[](const Options& o) { return !o.checks.empty(); }, {Yes, Yes, Yes, Yes, Yes, Yes}, ""},
    // The page shows the silence and the loudness beside any form.
    {[](const Options& o) { return o.haveSilenceThreshold && !o.haveHtml; },
     {WithSilenceCheck, WithSilenceCheck, Yes, Yes, Yes, Yes},
     "--silence-threshold goes with --json, --jsonl or --csv, or with --check silence"},
    {[](const Options& o) { return o.haveLoudness && !o.haveHtml; },
     {WithLoudnessCheck, WithLoudnessCheck, Yes, Yes, Yes, Yes},
     "--loudness goes with --json, --jsonl or --csv, or with a loudness or true-peak check"},
    // The envelope is a member of the JSON objects (a CSV row has no room for
    // it), or the page's waveforms.
    {[](const Options& o) { return o.envelopePoints > 0 && !o.haveHtml; },
     {No, No, Yes, Yes, No, Yes},
     "--envelope goes with --json, --jsonl or --html"},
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
