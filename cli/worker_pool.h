// Threads that measure the quality figures' tiles while the files are read.
#pragma once

#include <condition_variable>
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

}  // namespace twr::cli
