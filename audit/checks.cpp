/*
 * Turns the text of each requested check into a Check, then judges a file's measured figures
 * against the parsed list. One table of names, kinds and value forms serves the parser, its error
 * messages and the names in the results. Judging takes the checks in the order given and sends
 * each to the MD5 state, the loudness figures or the quality figures, depending on its kind. A
 * check that passes leaves no trace, while one that fails adds its name and a text of what was
 * found. Figures that are missing altogether fail their check instead of passing it.
 */
#include "checks.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace twr::cli {

namespace {

// Compared by range and not with isdigit, so neither the locale nor a negative char matters.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digits from at, at least one; returns where they end.
size_t SkipDigits(const std::string& text, size_t at) {
    while (at < text.size() && IsDigit(text[at])) ++at;
    return at;
}

}  // namespace

bool ReadDecimal(const std::string& text, double& value) {
    // The form is checked here; from_chars alone would take "inf", "nan" and
    // hexadecimal digits, and strtod leading spaces and "0x".
    size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const size_t first = at;
    at = SkipDigits(text, at);
    // Digits on both sides of the point count together, so "5." and ".5" are numbers while "." and
    // "-" are not.
    size_t digits = at - first;
    if (at < text.size() && text[at] == '.') {
        const size_t fraction = at + 1;
        at = SkipDigits(text, fraction);
        digits += at - fraction;
    }
    if (digits == 0) return false;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const size_t exponent = at;
        at = SkipDigits(text, exponent);
        // An exponent mark must be followed by digits: "1e" and "1e+" are refused.
        if (at == exponent) return false;
    }
    if (at != text.size()) return false;
    // from_chars takes a leading minus but no plus, so the plus is stepped over. text[0] exists,
    // since at least one digit was found above.
    const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), value);
    // A well-formed number can still be out of range: "1e999" passes the form and is refused here
    // by the error code.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Signs, spaces and points are refused, as only digits may occur. The number is read in a wider
// type and compared with the limits before it is narrowed, so a huge one is refused and not
// wrapped into range. value is written only on success.
bool ReadWholeNumber(const std::string& text, unsigned low, unsigned high, unsigned& value) {
    if (text.empty() || SkipDigits(text, 0) != text.size()) return false;
    unsigned long long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc() || end != text.data() + text.size() || n < low || n > high) return false;
    value = static_cast<unsigned>(n);
    return true;
}

namespace {

// Only the text is rounded to two decimals; callers compare the unrounded value, so a failure can
// show the same figure as its limit.
std::string Measured(double value, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

// The checks by name, with what their value is.
struct CheckForm {
    const char* name;
    Check::Kind kind;
    const char* value;  // the usage's name of the value, or null for none
};

// The order here is the order in which the message for an unknown check lists them. A null value
// form makes ParseCheck refuse any "=", and each kind stands once so that CheckName finds its one
// name.
constexpr CheckForm kForms[] = {
    {"loudness", Check::Kind::Loudness, "LUFS[:TOLERANCE]"},
    {"true-peak", Check::Kind::TruePeak, "DBTP"},
    {"clipping", Check::Kind::Clipping, nullptr},
    {"peak", Check::Kind::Peak, "DBFS"},
    {"dc", Check::Kind::DcOffset, "VALUE"},
    {"silence", Check::Kind::Silence, "SECONDS"},
    {"bits", Check::Kind::Bits, "N"},
    {"identical-channels", Check::Kind::IdenticalChannels, nullptr},
    {"empty-channel", Check::Kind::EmptyChannel, nullptr},
    {"truncated", Check::Kind::Truncated, nullptr},
    {"nonfinite", Check::Kind::NonFinite, nullptr},
    {"md5", Check::Kind::Md5, nullptr},
};

std::string Usage(const CheckForm& form) { return std::string(form.name) + (form.value ? std::string("=") + form.value : ""); }

// Channels are counted from 0 inside and from 1 in the text: {0, 1, 2} gives "channels 1, 2 and
// 3".
std::string ChannelList(const std::vector<unsigned>& channels) {
    std::string text = channels.size() == 1 ? "channel " : "channels ";
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i > 0) text += i + 1 == channels.size() ? " and " : ", ";
        text += std::to_string(channels[i] + 1);
    }
    return text;
}

}  // namespace

bool NeedsLoudness(const Check& check) {
    return check.kind == Check::Kind::Loudness || check.kind == Check::Kind::TruePeak;
}

bool NeedsMd5(const std::vector<Check>& checks) {
    for (const Check& check : checks)
        if (check.kind == Check::Kind::Md5) return true;
    return false;
}

// Returns an empty string on success, else the message to show; check may already be overwritten
// when a message comes back. "loudness=-23:0.5" gives target -23 and tolerance 0.5.
std::string ParseCheck(const std::string& text, Check& check) {
    const size_t eq = text.find('=');
    // Without "=" eq is npos, and substr then takes the whole text as the name.
    const std::string name = text.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    const CheckForm* form = nullptr;
    for (const CheckForm& f : kForms)
        if (name == f.name) form = &f;
    if (!form) {
        std::string known;
        for (const CheckForm& f : kForms) known += (known.empty() ? "" : ", ") + Usage(f);
        return "unknown check '" + name + "' (the checks are " + known + ")";
    }
    check = Check{form->kind};
    if (!form->value) {
        // Tested on the "=" and not on the value, so "clipping=" is refused as well.
        if (eq != std::string::npos) return "check '" + name + "' takes no value";
        return {};
    }
    const std::string needs = "check '" + text + "' needs a value: " + Usage(*form);
    if (form->kind == Check::Kind::Loudness) {
        const size_t colon = value.find(':');
        // Stands unless a colon follows. "-23:" is refused, because the empty text after the colon
        // has no digits.
        check.tolerance = kDefaultLoudnessTolerance;
        if (!ReadDecimal(value.substr(0, colon), check.target) ||
            (colon != std::string::npos && (!ReadDecimal(value.substr(colon + 1), check.tolerance) || check.tolerance < 0)))
            return "check '" + text + "' needs a loudness in LUFS and an optional tolerance in LU: loudness=LUFS[:TOLERANCE]";
        return {};
    }
    if (form->kind == Check::Kind::TruePeak) {
        if (!ReadDecimal(value, check.target)) return "check '" + text + "' needs a level in dBTP: true-peak=DBTP";
        return {};
    }
    if (form->kind == Check::Kind::Bits) {
        unsigned bits = 0;
        if (!ReadWholeNumber(value, 1, kMaxCheckBits, bits))
            return "check '" + text + "' needs a whole number of bits from 1 to " + std::to_string(kMaxCheckBits) +
                   ": bits=N";
        check.target = bits;
        return {};
    }
    // Peak, DC offset and silence arrive here. A missing "=" left value empty, which ReadDecimal
    // refuses.
    if (!ReadDecimal(value, check.target)) return needs;
    // Peak levels in dBFS usually lie below zero, whereas an offset's magnitude or a length of
    // silence cannot.
    const bool negativeAllowed = form->kind == Check::Kind::Peak;
    if (!negativeAllowed && check.target < 0) return "check '" + text + "' needs a value of 0 or more: " + Usage(*form);
    return {};
}

const char* CheckName(const Check& check) {
    for (const CheckForm& f : kForms)
        if (f.kind == check.kind) return f.name;
    return "";
}

// The measured value of a quality check that fails, or nothing when it passes.
static std::optional<std::string> FailedQuality(const Check& check, const FileQuality& q,
                                         const std::vector<AnalysisWarning>& warnings) {
    char text[128];
    switch (check.kind) {
        case Check::Kind::Clipping: {
            uint64_t clipped = 0;
            for (const ChannelQuality& c : q.channels) clipped += c.clipped;
            if (clipped == 0) return std::nullopt;
            return std::to_string(clipped) + " clipped sample" + (clipped == 1 ? "" : "s");
        }
        case Check::Kind::Peak: {
            // Starting from minus infinity, a file without a louder sample exceeds no limit, and a
            // NaN peak never replaces the largest.
            double peak = -HUGE_VAL;
            for (const ChannelQuality& c : q.channels)
                if (c.peakDb > peak) peak = c.peakDb;
            if (!(peak > check.target)) return std::nullopt;
            // The target is finite and was exceeded, so this can only be plus infinity.
            if (std::isinf(peak)) return "infinite";
            return Measured(peak, "dBFS");
        }
        case Check::Kind::DcOffset: {
            double dc = 0;  // a DC offset that is not a number (NaN samples) exceeds nothing
            for (const ChannelQuality& c : q.channels)
                if (std::fabs(c.dcOffset) > dc) dc = std::fabs(c.dcOffset);
            if (!(dc > check.target)) return std::nullopt;
            std::snprintf(text, sizeof text, "%.6f", dc);
            return text;
        }
        case Check::Kind::Silence: {
            // The file is silent until its first channel sounds, and after its last.
            double head = HUGE_VAL, tail = HUGE_VAL;
            for (const ChannelQuality& c : q.channels) head = std::min(head, c.leadingSilence), tail = std::min(tail, c.trailingSilence);
            // Either end is enough to fail, and the text gives both. With a limit of 1, leading
            // silences of 2.0 and 0.5 and trailing ones of 3.0 and 1.5 give head 0.5 and tail 1.5:
            // the tail fails.
            if (!(head > check.target) && !(tail > check.target)) return std::nullopt;
            std::snprintf(text, sizeof text, "head %.3f s, tail %.3f s", head, tail);
            return text;
        }
        case Check::Kind::Bits: {
            // All-zero channels and negative bit counts are left out; if no channel remains, the
            // check passes. Channels using 16 and 24 bits give 16, which fails bits=24 and passes
            // bits=16.
            int fewest = INT32_MAX;
            for (const ChannelQuality& c : q.channels)
                if (!c.allZero && c.bitsUsed >= 0) fewest = std::min(fewest, c.bitsUsed);
            if (fewest == INT32_MAX || !(fewest < check.target)) return std::nullopt;
            return CountOf(static_cast<uint64_t>(fewest), "bit");
        }
        case Check::Kind::IdenticalChannels: {
            if (q.identicalChannels.empty()) return std::nullopt;
            std::string list;
            // Groups are parted by semicolons: {0, 1} and {2, 3} give "channels 1 and 2; channels
            // 3 and 4".
            for (const auto& group : q.identicalChannels) list += (list.empty() ? "" : "; ") + ChannelList(group);
            return list;
        }
        case Check::Kind::EmptyChannel:
            if (q.zeroChannels.empty()) return std::nullopt;
            return ChannelList(q.zeroChannels);
        case Check::Kind::Truncated:
            for (const AnalysisWarning& w : warnings)
                if (std::string(w.code) == "truncated") return w.message;
            return std::nullopt;
        case Check::Kind::NonFinite: {
            uint64_t nan = 0, infinite = 0;
            for (const ChannelQuality& c : q.channels) nan += c.nan, infinite += c.infinite;
            if (nan == 0 && infinite == 0) return std::nullopt;
            return std::to_string(nan) + " NaN, " + std::to_string(infinite) + " infinite";
        }
        // FailedChecks handles the loudness, true peak and MD5 kinds before calling here. A new
        // kind without a case of its own would pass silently.
        default: return std::nullopt;
    }
}

// The result keeps the order of checks, and a check given twice can fail twice. An empty result
// means that all passed.
std::vector<FailedCheck> FailedChecks(const std::vector<Check>& checks, const CheckedFile& file) {
    // Stands in when the caller gives no warnings, in which case the check for truncation finds
    // nothing and passes.
    static const std::vector<AnalysisWarning> kNone;
    std::vector<FailedCheck> failed;
    for (const Check& check : checks) {
        if (check.kind == Check::Kind::Md5) {
            // A chunk that cannot be checked is no proof of fixity either.
            const std::string state = file.md5 ? file.md5 : "unable";
            // Every other state passes.
            if (state == "failed" || state == "unable") failed.push_back({CheckName(check), state});
            continue;
        }
        if (!NeedsLoudness(check)) {
            if (!file.quality) {
                failed.push_back({CheckName(check), "not measured"});
            } else if (auto measured = FailedQuality(check, *file.quality, file.warnings ? *file.warnings : kNone)) {
                failed.push_back({CheckName(check), *measured});
            }
            continue;
        }
        const LoudnessFigures* loudness = file.loudness;
        // A file whose loudness cannot be measured does not pass a check of it.
        if (!loudness) {
            failed.push_back({CheckName(check), "not measured"});
            continue;
        }
        if (check.kind == Check::Kind::Loudness) {
            // With loudness=-23:0.5, a measured -22.4 is 0.6 away and fails, while -23.5 is
            // exactly 0.5 away and passes.
            if (!loudness->integrated)
                failed.push_back({CheckName(check), "below the gate"});
            else if (std::fabs(*loudness->integrated - check.target) > check.tolerance)
                failed.push_back({CheckName(check), Measured(*loudness->integrated, "LUFS")});
        } else {
            // A peak that is not a number is not a measurement: it fails, as
            // an unmeasured loudness does. Silence has no peak, and passes.
            bool measured = true;
            // One channel's peak that is not finite fails the whole file, whatever the largest
            // peak is.
            for (double peak : loudness->truePeak) measured = measured && std::isfinite(peak);
            const std::optional<double> peak = LargestTruePeakDb(*loudness);
            if (!measured)
                failed.push_back({CheckName(check), "not measured"});
            else if (peak && *peak > check.target)
                failed.push_back({CheckName(check), Measured(*peak, "dBTP")});
        }
    }
    return failed;
}

}  // namespace twr::cli
