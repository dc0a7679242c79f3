// One JSON document for all inputs.
#pragma once

#include "options.h"

namespace twr::cli {

// Returns the exit status.
int RunJson(const Options& options, unsigned jobs);

}  // namespace twr::cli
