// Which options go with which form: the one table of them, so that an
// option that means nothing in a form is one usage error, said one way.
#pragma once

#include "options.h"

namespace twr::cli {

// Returns -1 when every option given goes with the form, else the exit
// status of the usage error for the first that does not.
int RefuseCombinations(const Options& options);

}  // namespace twr::cli
