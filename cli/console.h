// The tool's console lines.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace twr::cli {

// Writes one whole line at once.
void PrintLine(std::FILE* stream, const std::string& line);

// Every line the tool adds about one input has one shape, so that a script can
// split it: "<input>: <kind>: <text>\n", kind being "Error" or "warning".
std::string FileLine(const std::string& input, const std::string& kind, const std::string& text);

// An analysis line ("Error: <message>\n") naming its input.
std::string NamedLine(const std::string& input, const std::string& line);

// The summary line of --skip-existing: "wavreport: N inputs skipped, already done\n".
std::string SkippedLine(size_t skipped);

}  // namespace twr::cli
