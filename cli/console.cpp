#include "console.h"

#include "wav_analysis.h"

namespace twr::cli {

void PrintLine(std::FILE* stream, const std::string& line) { WriteConsoleLine(stream, line); }

std::string FileLine(const std::string& input, const std::string& kind, const std::string& text) {
    return input + ": " + kind + ": " + text + "\n";
}

std::string NamedLine(const std::string& input, const std::string& line) { return input + ": " + line; }

std::string SkippedLine(size_t skipped) {
    return "wavreport: " + std::to_string(skipped) + (skipped == 1 ? " input" : " inputs") + " skipped, already done\n";
}

}  // namespace twr::cli
