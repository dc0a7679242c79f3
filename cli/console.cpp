#include "console.h"

#include "wav_analysis.h"

namespace twr::cli {

void PrintLine(std::FILE* stream, const std::string& line) { WriteConsoleLine(stream, line); }

}  // namespace twr::cli
