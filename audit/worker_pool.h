// Threads that measure the quality figures' tiles while the files are read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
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

// An accumulator for each thread that reads files, so that its buffers serve
// file after file. They belong to the run, not to the thread: a thread_local
// accumulator's destructor runs as its thread exits, and the Windows build's
// thread runtime may by then have freed the thread's storage it points into.
// Made before the threads that use it and destroyed after they are joined.
class ThreadAccumulators {
public:
    ThreadAccumulators();
    ThreadAccumulators(const ThreadAccumulators&) = delete;
    ThreadAccumulators& operator=(const ThreadAccumulators&) = delete;

    // The calling thread's: the same one for every file it measures in this
    // run. Only a thread's first call takes a lock.
    QualityAccumulator& ForThisThread();

private:
    uint64_t run_;  // tells this run's accumulators from an earlier run's
    std::mutex mutex_;
    std::deque<QualityAccumulator> accumulators_;  // stay where they are as more are made
};

}  // namespace twr::cli
