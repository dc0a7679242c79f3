// The JSON forms: one document for all inputs (--json), or one line each
// (--jsonl).
#pragma once

#include "options.h"

namespace twr::cli {

// Writes the form the options ask for; returns the exit status.
int RunJson(const Options& options, unsigned jobs);

}  // namespace twr::cli
