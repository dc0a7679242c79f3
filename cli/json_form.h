// The JSON forms: one document for all inputs (--json), or one line each
// (--jsonl).
#pragma once

#include "audit.h"
#include "options.h"

namespace twr::cli {

// What the options ask to measure of every input.
audit::AuditSettings AuditSettingsOf(const Options& options);

// Writes the form the options ask for; returns the exit status.
int RunJson(const Options& options, unsigned jobs);

}  // namespace twr::cli
