#include "console.h"

#include "wav_analysis.h"

namespace twr::cli {

void PrintLine(std::FILE* stream, const std::string& line) { WriteConsoleLine(stream, line); }

std::string FileLine(const std::string& input, const std::string& kind, const std::string& text) {
    return input + ": " + kind + ": " + text + "\n";
}

std::string NamedLine(const std::string& input, const std::string& line) { return input + ": " + line; }

}  // namespace twr::cli
