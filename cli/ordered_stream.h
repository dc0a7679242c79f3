// Runs one job per input over a stream of inputs on several threads and hands
// the results on in input order, holding at most a fixed window of inputs and
// results at any time: memory does not grow with the number of inputs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>


namespace twr::cli {

// The stream's locks are held for a few instructions at a time by many
// threads: one that finds a lock taken spins a while before it sleeps.
// Sleeping, then being woken, costs far more than the wait (on a virtual
// machine a wake-up of an idle processor took a tenth of a millisecond), and
// a thread that sleeps while holding the input lock has the others queue
// behind it.
class BriefLock {
public:
    void lock() {
        uint32_t seen = kFree;
        if (state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire)) return;
        for (int i = 0; i < kSpins; ++i) {
            Pause();
            seen = state_.load(std::memory_order_relaxed);
            if (seen == kFree && state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire)) return;
        }
        // Marked as awaited, so that the unlock wakes a sleeper.
        if (seen != kAwaited) seen = state_.exchange(kAwaited, std::memory_order_acquire);
        while (seen != kFree) {
            state_.wait(kAwaited, std::memory_order_relaxed);
            seen = state_.exchange(kAwaited, std::memory_order_acquire);
        }
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kAwaited) state_.notify_one();
    }

private:
    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        asm volatile("yield");
#endif
    }
    static constexpr uint32_t kFree = 0, kHeld = 1, kAwaited = 2;
    static constexpr int kSpins = 2000;
    std::atomic<uint32_t> state_{kFree};
};

// Room for many inputs a thread, so that one slow file (or a thread the
// system puts aside for a moment) does not stall the others while the results
// before it are awaited: on a busy machine 16 a thread ran 10^5 small files
// about a quarter faster than 4, for half a MiB.
inline size_t WindowFor(unsigned jobs) { return 16 * static_cast<size_t>(jobs ? jobs : 1); }

// Runs `jobs` threads that each take the next input with next(Item&) (false:
// no more), run work(const Item&) -> Result on it, and hand results on with
// emit(Item&, Result&) in input order: the thread that finishes the input at
// the head of the line emits it and every finished one after it. Calls of
// next are one at a time, and so are calls of emit, so neither needs locks of
// its own; a next that waits (a list read from a pipe) holds back no result
// already made. At most `window` inputs are taken and not yet emitted. No
// thread waits for another unless it has nothing to do: a wake-up costs more
// than the work of a small file.
//
// With a tick, the calling thread calls it every 50 ms while the run lasts,
// never while emit runs (both write the console); without one it works too.
template <class Item, class Result, class Next, class Work, class Emit>
void StreamInOrder(unsigned jobs, size_t window, Next&& next, Work&& work, Emit&& emit,
                   const std::function<void()>& tick = nullptr) {
    if (jobs == 0) jobs = 1;
    if (window < jobs) window = jobs;
    struct Slot {
        Item item;
        std::optional<Result> result;
    };
    std::vector<Slot> slots(window);
    BriefLock sourceMutex;  // held while taking an input
    BriefLock mutex;        // guards the counters, flags and results below
    std::condition_variable_any room, over;
    uint64_t filled = 0, emitted = 0;
    bool exhausted = false, emitting = false;
    unsigned waitingForRoom = 0;

    // Emits every finished input at the head; called with the lock held by
    // the one thread that has set `emitting`.
    auto drain = [&](std::unique_lock<BriefLock>& lock) {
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
        if (exhausted && emitted == filled) over.notify_all();
    };
    auto run = [&] {
        for (;;) {
            uint64_t index;
            {
                std::lock_guard<BriefLock> source(sourceMutex);
                {
                    std::unique_lock<BriefLock> lock(mutex);
                    if (exhausted) return;
                    ++waitingForRoom;
                    room.wait(lock, [&] { return filled - emitted < window; });
                    --waitingForRoom;
                }
                // The slot's last input has been emitted and no other
                // thread reaches it until `filled` says so.
                index = filled;
                const bool more = next(slots[index % window].item);
                std::lock_guard<BriefLock> lock(mutex);
                if (!more) {
                    exhausted = true;
                    if (emitted == filled) over.notify_all();
                    return;
                }
                ++filled;
            }
            Slot& slot = slots[index % window];
            Result result = work(static_cast<const Item&>(slot.item));
            std::unique_lock<BriefLock> lock(mutex);
            slot.result = std::move(result);
            if (emitting || index != emitted) continue;  // the emitting thread, or a later one, hands it on
            emitting = true;
            drain(lock);
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = tick ? 0 : 1; t < jobs; ++t) threads.emplace_back(run);
    if (!tick) {
        run();
    } else {
        std::unique_lock<BriefLock> lock(mutex);
        while (!(exhausted && emitted == filled)) {
            over.wait_for(lock, std::chrono::milliseconds(50));
            if (emitting) continue;
            emitting = true;
            lock.unlock();
            tick();
            lock.lock();
            drain(lock);  // what finished at the head meanwhile was left to this thread
        }
    }
    for (auto& t : threads) t.join();
}

}  // namespace twr::cli
