// Threads that measure the quality figures' tiles while the files are read.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "quality_stats.h"

namespace twr::cli {

struct WorkerPool {
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<void (*)(void*), void*>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
};

// The pool as the quality pass takes it: `perFile` of its threads measure
// the tiles of one file (while they are free).
QualityWorkers WorkersOf(WorkerPool& pool, unsigned perFile);

// Accumulators for the threads that read files: each takes one for a file
// and gives it back, so that its buffers serve file after file. They belong
// to the run, not to a thread: a thread_local's destructor runs as its thread
// exits, and the Windows build's thread runtime may by then have freed the
// thread's storage it points into. Declared before the threads that use it
// are started, the shelf outlives them.
struct AccumulatorShelf {
    std::mutex mutex;
    std::vector<std::unique_ptr<QualityAccumulator>> free;  // room for all made
    size_t made = 0;
};

// One accumulator off the shelf (a new one when none is free), put back when
// this goes out of scope.
class ShelvedAccumulator {
public:
    explicit ShelvedAccumulator(AccumulatorShelf& shelf);
    ~ShelvedAccumulator();
    ShelvedAccumulator(const ShelvedAccumulator&) = delete;
    ShelvedAccumulator& operator=(const ShelvedAccumulator&) = delete;

    QualityAccumulator* get() const { return accumulator_.get(); }

private:
    AccumulatorShelf& shelf_;
    std::unique_ptr<QualityAccumulator> accumulator_;
};

}  // namespace twr::cli
