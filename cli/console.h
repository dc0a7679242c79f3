// The tool's console lines, and the one progress line that may stand among them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis_warnings.h"
#include "checks.h"

namespace twr::cli {

// Writes one whole line at once, erasing the progress line first if it is shown.
void PrintLine(std::FILE* stream, const std::string& line);

// The run's exit status once everything meant for standard output and
// standard error is flushed: 1 where the run would succeed (0) or report
// failed checks (3) but a line or report written there was lost (a full disk,
// a closed stream), said on standard error ("Error: Could not write to standard output")
// when standard output lost it.
int ConsoleStatus(int status);

// Every line the tool adds about one input has one shape, so that a script can
// split it: "<input>: <kind>: <text>\n", kind being "Error" or "warning".
std::string FileLine(const std::string& input, const std::string& kind, const std::string& text);

// An analysis line ("Error: <message>\n") naming its input.
std::string NamedLine(const std::string& input, const std::string& line);

// Prints each warning on standard error: "<input>: warning: <code>: <message>".
void PrintWarnings(const std::string& input, const std::vector<AnalysisWarning>& warnings);
// "INPUT: check failed: NAME (MEASURED)", a line for each check failed.
void PrintFailedChecks(const std::string& input, const std::vector<FailedCheck>& failed);

// True when standard error is a terminal.
bool ErrorStreamIsTerminal();

// Shows text as the progress line on standard error, in place of the one shown
// before; it is cut to the terminal's width so that it never wraps.
void ShowProgress(const std::string& text);

// Takes the progress line off the screen, if it is shown.
void EraseProgress();

// The summary line of --skip-existing: "wavreport: N inputs skipped, already done\n".
std::string SkippedLine(size_t skipped);

}  // namespace twr::cli
