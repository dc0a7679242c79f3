// Standard input ("-") as an input: the command line's rules for it, and
// its bytes, read once as a stream (the exported entry never reads it).
#pragma once

#include <string>

#include "inputs.h"
#include "options.h"
#include "stream_source.h"

namespace twr::cli {

// "-" named on the command line; in a list of --files-from it is a file of that name.
bool IsStandardInput(const std::string& argument);
bool IsStandardInput(const Input& input);

// Refuses what would read standard input twice, or give its report no name:
// "-" given twice, "-" with --files-from -, and "-" with -d. Returns -1 to go
// on, or the exit status after the usage error.
int RefuseStandardInputMisuse(const Options& options);

// Standard input's bytes as they come (on Windows in binary mode), for
// the audit of the input "-".
const StreamPull& StandardInputPull();

}  // namespace twr::cli
