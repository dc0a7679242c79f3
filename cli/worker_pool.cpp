#include "worker_pool.h"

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

ShelvedAccumulator::ShelvedAccumulator(AccumulatorShelf& shelf) : shelf_(shelf) {
    {
        std::lock_guard<std::mutex> lock(shelf.mutex);
        if (!shelf.free.empty()) {
            accumulator_ = std::move(shelf.free.back());
            shelf.free.pop_back();
        } else {
            // Room to put it back without an allocation, which could fail.
            shelf.free.reserve(shelf.made + 1);
            ++shelf.made;
        }
    }
    if (!accumulator_) accumulator_ = std::make_unique<QualityAccumulator>();
}

ShelvedAccumulator::~ShelvedAccumulator() {
    std::lock_guard<std::mutex> lock(shelf_.mutex);
    shelf_.free.push_back(std::move(accumulator_));
}

}  // namespace twr::cli
