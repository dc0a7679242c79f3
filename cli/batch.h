// The batch driver: many inputs analysed at once, their results handed on in
// input order.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "console.h"
#include "progress.h"

namespace twr::cli {

// Runs work(0..count) on up to `jobs` threads and hands each result to emit on
// this thread in input order, so console lines stay whole and ordered. This
// thread alone writes the console, the progress line included, which is
// erased before any other line and when the batch ends.
template <class Result>
void RunInOrder(size_t count, unsigned jobs, const std::function<Result(size_t)>& work,
                const std::function<void(size_t, Result&)>& emit, BatchProgress& progress) {
    std::vector<std::optional<Result>> results(count);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i; (i = next++) < count;) {
            Result r = work(i);
            CountDone(progress, i);
            std::lock_guard<std::mutex> lock(mutex);
            results[i] = std::move(r);
            ready.notify_all();
        }
    };
    std::vector<std::thread> threads;
    const unsigned n = static_cast<unsigned>(std::min<size_t>(jobs, count));
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(worker);
    for (size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!results[i].has_value()) {
            if (!progress.enabled) {
                ready.wait(lock);
                continue;
            }
            ready.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            TickProgress(progress, count);
            lock.lock();
        }
        Result r = std::move(*results[i]);
        results[i].reset();
        lock.unlock();
        emit(i, r);
        TickProgress(progress, count);
    }
    for (auto& t : threads) t.join();
    EraseProgress();
}

}  // namespace twr::cli
