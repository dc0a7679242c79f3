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

// Pulls inputs with next(Item&) (false: no more) on a thread of its own, runs
// work(const Item&) -> Result on `jobs` threads, and calls emit(Item&,
// Result&) on the calling thread in input order, as soon as each result and
// those before it are ready: a source that waits (a list read from a pipe)
// does not hold back results already made. At most `window` inputs are taken
// and not yet emitted.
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
    std::condition_variable taken, done, room;
    uint64_t filled = 0, started = 0, emitted = 0;
    bool exhausted = false;

    auto reader = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            room.wait(lock, [&] { return filled - emitted < window; });
            // The next input goes into a slot no other thread reaches until
            // `filled` says so, so it is read without the lock.
            Slot& slot = slots[filled % window];
            lock.unlock();
            const bool more = next(slot.item);
            lock.lock();
            if (!more) {
                exhausted = true;
                taken.notify_all();
                done.notify_one();
                return;
            }
            ++filled;
            taken.notify_one();
        }
    };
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
    threads.emplace_back(reader);
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(worker);

    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        done.wait(lock, [&] { return (emitted < filled && slots[emitted % window].result) || (exhausted && emitted == filled); });
        if (emitted == filled) break;
        Slot& head = slots[emitted % window];
        Result result = std::move(*head.result);
        head.result.reset();
        lock.unlock();
        emit(head.item, result);
        lock.lock();
        ++emitted;
        room.notify_one();
    }
    lock.unlock();
    for (auto& t : threads) t.join();
}

}  // namespace twr::cli
