// Checks with an exit status: a file that fails one prints
// "<input>: check failed: <name> (<measured>)", its JSON object lists it, and
// the run exits with 3 when every file was analysed.
#pragma once

#include <string>
#include <vector>

#include "loudness.h"

namespace twr::cli {

struct Check {
    enum class Kind { Loudness, TruePeak } kind;
    double target = 0.0;     // LUFS, or dBTP
    double tolerance = 0.0;  // LU either side of the target, for loudness
};

// The loudness tolerance when none is given: EBU R128's for programmes.
constexpr double kDefaultLoudnessTolerance = 0.5;

// Reads "loudness=LUFS[:TOLERANCE]" or "true-peak=DBTP". Returns the usage
// error's text, or empty with check filled.
std::string ParseCheck(const std::string& text, Check& check);

const char* CheckName(const Check& check);

struct FailedCheck {
    const char* name;
    std::string measured;  // "-20.31 LUFS", "not measured", ...
};

// The checks that loudness (null when it was not measured) fails, in order.
std::vector<FailedCheck> FailedChecks(const std::vector<Check>& checks, const LoudnessFigures* loudness);

}  // namespace twr::cli
