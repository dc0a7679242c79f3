/*
 * Hooks a loudness measurement onto the statistics pass: started before the pass, fed through the
 * observer, finished after it. The JSON member and the figures pointer read the stored result, so
 * both are null until the finish.
 */
#include "loudness_form.h"

#include <string>

#include "json_output.h"

namespace twr::cli {

void StartLoudnessOf(MeasuredLoudness& loudness, const WaveAnalysis& analysis) {
#if defined(TWR_HAVE_LOUDNESS)
    // Only the address is kept, since the scan is filled in later: analysis must stay in place
    // while the run uses it.
    loudness.run.scan = &analysis.scan;
    loudness.observer = LoudnessObserver(loudness.run);
#else
    (void)loudness, (void)analysis;
#endif
}

std::vector<AnalysisWarning> FinishLoudnessOf(MeasuredLoudness& loudness) {
    std::vector<AnalysisWarning> warnings;
#if defined(TWR_HAVE_LOUDNESS)
    loudness.figures = FinishLoudnessRun(loudness.run);
    const std::string refusal = loudness.run.refusal;
#else
    // The options refuse --loudness in such a build; this is never reached.
    const std::string refusal = "loudness is not measured in this build";
#endif
    if (!loudness.figures) {
        warnings.push_back({"loudness-unmeasured", refusal});
    } else if (const uint64_t n = loudness.figures->nonFiniteSamples) {
        // A count of 0 is false here and adds no warning; 1 takes the singular wording.
        warnings.push_back({"loudness-nonfinite", std::to_string(n) +
                                                      (n == 1 ? " float sample that is not a finite number"
                                                              : " float samples that are not finite numbers") +
                                                      " counted as 0 in the loudness"});
    }
    return warnings;
}

nlohmann::ordered_json LoudnessMember(const MeasuredLoudness& loudness) {
    return loudness.figures ? LoudnessToJson(*loudness.figures) : nlohmann::ordered_json(nullptr);
}

// Points into loudness itself, so it lasts no longer than those figures.
const LoudnessFigures* LoudnessFiguresOf(const MeasuredLoudness& loudness) {
    return loudness.figures ? &*loudness.figures : nullptr;
}

}  // namespace twr::cli
