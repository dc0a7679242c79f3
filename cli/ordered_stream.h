// Runs one job per input over a stream of inputs on several threads and hands
// the results on in input order, holding at most a fixed window of inputs and
// results at any time: memory does not grow with the number of inputs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace twr::cli {

// Room for a few inputs a thread, so that one slow file does not stall the
// others while the results before it are awaited.
inline size_t WindowFor(unsigned jobs) { return 4 * static_cast<size_t>(jobs ? jobs : 1); }

// Pulls inputs with next(Item&) (false: no more), runs work(const Item&) ->
// Result on `jobs` threads, and calls emit(Item&, Result&) on the calling
// thread in input order. next and emit run on the calling thread only, so the
// console and the output files need no locks; at most `window` inputs are
// taken and not yet emitted.
template <class Item, class Result, class Next, class Work, class Emit>
void StreamInOrder(unsigned jobs, size_t window, Next&& next, Work&& work, Emit&& emit) {
    if (jobs == 0) jobs = 1;
    if (window < jobs) window = jobs;
    struct Slot {
        Item item;
        std::optional<Result> result;
    };
    std::vector<Slot> slots(window);
    std::mutex mutex;
    std::condition_variable taken, done;
    uint64_t filled = 0, started = 0, emitted = 0;
    bool exhausted = false;

    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            taken.wait(lock, [&] { return started < filled || exhausted; });
            if (started == filled) return;  // exhausted, and nothing left to start
            Slot& slot = slots[started++ % window];
            lock.unlock();
            Result result = work(static_cast<const Item&>(slot.item));
            lock.lock();
            slot.result = std::move(result);
            done.notify_one();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Hand on whatever is ready at the head before reading more, so each
        // result leaves as soon as those before it have.
        while (emitted < filled && slots[emitted % window].result) {
            Slot& head = slots[emitted % window];
            Result result = std::move(*head.result);
            head.result.reset();
            lock.unlock();
            emit(head.item, result);
            lock.lock();
            ++emitted;
        }
        if (!exhausted && filled - emitted < window) {
            // The next input is read without the lock, into a slot no worker
            // can reach until `filled` says so.
            Slot& slot = slots[filled % window];
            lock.unlock();
            const bool more = next(slot.item);
            lock.lock();
            if (more) {
                ++filled;
                taken.notify_one();
            } else {
                exhausted = true;
                taken.notify_all();
            }
            continue;
        }
        if (emitted == filled) break;
        done.wait(lock, [&] { return slots[emitted % window].result.has_value(); });
    }
    lock.unlock();
    for (auto& t : threads) t.join();
}

}  // namespace twr::cli
