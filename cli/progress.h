// The progress line of a long batch: files done of all, bytes, throughput and
// time left, shown once the run has lasted a second.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

namespace twr::cli {

struct BatchProgress {
    bool enabled = false;
    std::vector<uint64_t> sizes;  // bytes of each input (when enabled)
    uint64_t totalBytes = 0;
    std::chrono::steady_clock::time_point start, lastShown;
    // What the workers have finished, in any order.
    std::atomic<size_t> doneFiles{0};
    std::atomic<uint64_t> doneBytes{0};
};

// Shown when asked, or by default when standard error is a terminal.
bool ProgressWanted(ProgressMode mode);

// Prepares progress (reading the inputs' sizes only when it is wanted).
void StartProgress(BatchProgress& progress, ProgressMode mode, const std::vector<std::string>& inputs);

// Called by a worker when input i is done.
void CountDone(BatchProgress& progress, size_t i);

// Called from the printing thread: shows or refreshes the line when due.
void TickProgress(BatchProgress& progress, size_t totalFiles);

// "3 of 8 files, 6.0 of 16.0 GiB, 4.1 GiB/s, 2 s left"
std::string ProgressText(size_t doneFiles, size_t totalFiles, uint64_t doneBytes, uint64_t totalBytes,
                         double seconds);

}  // namespace twr::cli
