// Checks with an exit status: a file that fails one prints
// "<input>: check failed: <name> (<measured>)", its JSON object lists it, and
// the run exits with 3 when every file was analysed.
#pragma once

#include <string>
#include <vector>

#include "analysis_warnings.h"
#include "loudness.h"
#include "quality_stats.h"

namespace twr::cli {

struct Check {
    enum class Kind {
        Loudness,           // loudness=LUFS[:TOLERANCE]
        TruePeak,           // true-peak=DBTP
        Clipping,           // clipping: any clipped sample
        Peak,               // peak=DBFS: a channel's peak above DBFS
        DcOffset,           // dc=VALUE: a channel's |DC offset| above VALUE (of full scale)
        Silence,            // silence=SECONDS: head or tail silence longer
        Bits,               // bits=N: a channel that is not all zero uses fewer bits
        IdenticalChannels,  // identical-channels
        EmptyChannel,       // empty-channel: a channel all zero
        Truncated,          // truncated: the warning of that code
        NonFinite,          // nonfinite: NaN or infinite float samples
        Md5,                // md5: an "MD5 " chunk that does not match, or cannot be checked
    } kind;
    double target = 0.0;     // LUFS, dBTP, dBFS, full scale, seconds or bits
    double tolerance = 0.0;  // LU either side of the target, for loudness
};

// Whether the check needs the loudness measured.
bool NeedsLoudness(const Check& check);

// Whether any of the checks is md5.
bool NeedsMd5(const std::vector<Check>& checks);

// The loudness tolerance when none is given: EBU R128's for programmes.
constexpr double kDefaultLoudnessTolerance = 0.5;

// Option values as the command line gives them, strictly: a decimal number
// ([+-]digits[.digits][e[+-]digits], no spaces, no hexadecimal, no infinity
// or NaN) that is finite, and a whole number (digits only) from low to high.
bool ReadDecimal(const std::string& text, double& value);
bool ReadWholeNumber(const std::string& text, unsigned low, unsigned high, unsigned& value);

// The bits a sample can use: the range of bits=N.
constexpr unsigned kMaxCheckBits = 64;

// Reads a check as the command line gives it. Returns the usage error's
// text, or empty with check filled.
std::string ParseCheck(const std::string& text, Check& check);

const char* CheckName(const Check& check);

struct FailedCheck {
    const char* name;
    std::string measured;  // "-20.31 LUFS", "not measured", ...
};

// What the checks are given of one analysed file.
struct CheckedFile {
    const LoudnessFigures* loudness = nullptr;  // null when it was not measured
    const FileQuality* quality = nullptr;
    const std::vector<AnalysisWarning>* warnings = nullptr;
    const char* md5 = nullptr;  // the state of the "MD5 " chunk's verification
};

// The checks that the file fails, in order.
std::vector<FailedCheck> FailedChecks(const std::vector<Check>& checks, const CheckedFile& file);

}  // namespace twr::cli
