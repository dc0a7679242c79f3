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

// Runs `jobs` threads (the calling one among them) that each take the next
// input with next(Item&) (false: no more), run work(const Item&) -> Result
// on it, and hand results on with emit(Item&, Result&) in input order: the
// thread that finishes the input at the head of the line emits it and every
// finished one after it. Calls of next are one at a time, and so are calls
// of emit, so neither needs locks of its own; a next that waits (a list read
// from a pipe) holds back no result already made. At most `window` inputs
// are taken and not yet emitted. No thread waits for another unless it has
// nothing to do: a wake-up costs more than the work of a small file.
template <class Item, class Result, class Next, class Work, class Emit>
void StreamInOrder(unsigned jobs, size_t window, Next&& next, Work&& work, Emit&& emit) {
    if (jobs == 0) jobs = 1;
    if (window < jobs) window = jobs;
    struct Slot {
        Item item;
        std::optional<Result> result;
    };
    std::vector<Slot> slots(window);
    std::mutex sourceMutex;  // held while taking an input
    std::mutex mutex;        // guards the counters and results below
    std::condition_variable room;
    uint64_t filled = 0, emitted = 0;
    bool exhausted = false, emitting = false;
    unsigned waitingForRoom = 0;

    auto run = [&] {
        for (;;) {
            uint64_t index;
            {
                std::lock_guard<std::mutex> source(sourceMutex);
                if (exhausted) return;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    ++waitingForRoom;
                    room.wait(lock, [&] { return filled - emitted < window; });
                    --waitingForRoom;
                }
                // The slot's last input has been emitted and no other
                // thread reaches it until `filled` says so.
                index = filled;
                if (!next(slots[index % window].item)) {
                    exhausted = true;
                    return;
                }
                std::lock_guard<std::mutex> lock(mutex);
                ++filled;
            }
            Slot& slot = slots[index % window];
            Result result = work(static_cast<const Item&>(slot.item));
            std::unique_lock<std::mutex> lock(mutex);
            slot.result = std::move(result);
            if (emitting || index != emitted) continue;  // the emitting thread, or a later one, hands it on
            emitting = true;
            while (emitted < filled && slots[emitted % window].result) {
                Slot& head = slots[emitted % window];
                Result ready = std::move(*head.result);
                head.result.reset();
                lock.unlock();
                emit(head.item, ready);
                lock.lock();
                ++emitted;
            }
            emitting = false;
            if (waitingForRoom) room.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(run);
    run();
    for (auto& t : threads) t.join();
}

}  // namespace twr::cli
