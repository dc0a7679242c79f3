// The tool's console lines.
#pragma once

#include <cstdio>
#include <string>

namespace twr::cli {

// Writes one whole line at once.
void PrintLine(std::FILE* stream, const std::string& line);

}  // namespace twr::cli
