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
    // The whole of the run when it is known up front: not when inputs come
    // from a list, which is read as the run goes.
    bool totalKnown = true;
    size_t totalFiles = 0;
    uint64_t totalBytes = 0;
    std::chrono::steady_clock::time_point start, lastShown;
    // What the workers have finished, in any order.
    std::atomic<size_t> doneFiles{0};
    std::atomic<uint64_t> doneBytes{0};
};

// Shown when asked, or by default when standard error is a terminal.
bool ProgressWanted(ProgressMode mode);

// Prepares progress for the inputs named up front (reading their sizes only
// when it is wanted); `moreFromList` says that a list adds inputs of its own.
void StartProgress(BatchProgress& progress, ProgressMode mode, const std::vector<std::string>& inputs,
                   bool moreFromList);

// Called by a worker when an input is done.
void CountDone(BatchProgress& progress, const std::string& input);

// Called by the one thread then writing the console: shows or refreshes the
// line when due.
void TickProgress(BatchProgress& progress);

// "3 of 8 files, 6.0 of 16.0 GiB, 4.1 GiB/s, 2 s left"
std::string ProgressText(size_t doneFiles, size_t totalFiles, uint64_t doneBytes, uint64_t totalBytes,
                         double seconds);
// Without the whole known: "3 files, 6.0 GiB, 4.1 GiB/s"
std::string ProgressText(size_t doneFiles, uint64_t doneBytes, double seconds);

}  // namespace twr::cli
