// What the two text forms share: an input's report written from its record,
// and the refusal of a report that would be written over its input.
#pragma once

#include <string>

#include "batch.h"

namespace twr::cli {

// Refuses, as the analysis does, an output that is the input itself: true
// with the outcome filled.
bool RefuseReportOverInput(const std::string& input, const std::string& output, Outcome& o);

// Writes the report of a measured record to output ("-": standard output,
// where no completion line follows it), renamed into place once complete
// when wholeOrNothing; or says why not. A file without its report has
// failed: what else was measured of it is not told.
void WriteReportOf(Outcome& o, const std::string& output, bool wholeOrNothing);

}  // namespace twr::cli
