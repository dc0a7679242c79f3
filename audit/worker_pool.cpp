#include "worker_pool.h"

#include <atomic>

namespace twr::cli {

namespace {

void Serve(WorkerPool& pool) {
    for (;;) {
        std::unique_lock<std::mutex> lock(pool.mutex);
        pool.wake.wait(lock, [&] { return pool.stopping || !pool.tasks.empty(); });
        if (pool.tasks.empty()) return;
        auto [task, argument] = pool.tasks.front();
        pool.tasks.pop_front();
        lock.unlock();
        task(argument);
    }
}

void Start(void* context, void (*task)(void*), void* argument) {
    auto* pool = static_cast<WorkerPool*>(context);
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        pool->tasks.emplace_back(task, argument);
    }
    pool->wake.notify_one();
}

}  // namespace

WorkerPool::WorkerPool(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back(Serve, std::ref(*this));
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
}

QualityWorkers WorkersOf(WorkerPool& pool, unsigned perFile) {
    return QualityWorkers{&pool, Start, pool.threads.empty() ? 0u : perFile};
}

ThreadAccumulators::ThreadAccumulators() {
    static std::atomic<uint64_t> runs{0};
    run_ = ++runs;
}

QualityAccumulator& ThreadAccumulators::ForThisThread() {
    // Plain values, which a thread's exit does not destroy.
    thread_local uint64_t run = 0;
    thread_local QualityAccumulator* mine = nullptr;
    if (run != run_) {
        std::lock_guard<std::mutex> lock(mutex_);
        mine = &accumulators_.emplace_back();
        run = run_;
    }
    return *mine;
}

}  // namespace twr::cli
