#include "checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace twr::cli {

namespace {

// A whole finite number, in the C locale's form.
bool ReadNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0' && std::isfinite(value);
}

std::string Measured(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

}  // namespace

std::string ParseCheck(const std::string& text, Check& check) {
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    if (name == "loudness") {
        check.kind = Check::Kind::Loudness;
        const size_t colon = value.find(':');
        check.tolerance = kDefaultLoudnessTolerance;
        if (!ReadNumber(value.substr(0, colon), check.target) ||
            (colon != std::string::npos && (!ReadNumber(value.substr(colon + 1), check.tolerance) || check.tolerance < 0)))
            return "check '" + text + "' needs a loudness in LUFS and an optional tolerance in LU: loudness=LUFS[:TOLERANCE]";
        return {};
    }
    if (name == "true-peak") {
        check.kind = Check::Kind::TruePeak;
        if (!ReadNumber(value, check.target)) return "check '" + text + "' needs a level in dBTP: true-peak=DBTP";
        return {};
    }
    return "unknown check '" + name + "' (the checks are loudness=LUFS[:TOLERANCE] and true-peak=DBTP)";
}

const char* CheckName(const Check& check) { return check.kind == Check::Kind::Loudness ? "loudness" : "true-peak"; }

std::vector<FailedCheck> FailedChecks(const std::vector<Check>& checks, const LoudnessFigures* loudness) {
    std::vector<FailedCheck> failed;
    for (const Check& check : checks) {
        // A file whose loudness cannot be measured does not pass a check of it.
        if (!loudness) {
            failed.push_back({CheckName(check), "not measured"});
            continue;
        }
        if (check.kind == Check::Kind::Loudness) {
            if (!loudness->integrated)
                failed.push_back({CheckName(check), "below the gate"});
            else if (std::fabs(*loudness->integrated - check.target) > check.tolerance)
                failed.push_back({CheckName(check), Measured(*loudness->integrated, "LUFS")});
        } else {
            const std::optional<double> peak = LargestTruePeakDb(*loudness);
            if (peak && *peak > check.target) failed.push_back({CheckName(check), Measured(*peak, "dBTP")});
        }
    }
    return failed;
}

}  // namespace twr::cli
