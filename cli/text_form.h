// The text reports: one input to one OUTPUT, or many inputs into a folder.
#pragma once

#include "options.h"

namespace twr::cli {

// Each returns the exit status.
int RunSingleFile(const Options& options, unsigned jobs);
int RunDirectory(const Options& options, unsigned jobs);

}  // namespace twr::cli
