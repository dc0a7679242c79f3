// Runs one job per input over a stream of inputs on several threads and hands
// the results on in input order, holding at most a fixed window of inputs and
// results at any time: memory does not grow with the number of inputs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>


namespace twr::cli {

// The input lock is held for the taking of one input at a time by many
// threads: one that finds it taken spins a while before it sleeps.
// Sleeping, then being woken, costs far more than the wait (waking an idle
// processor goes through the system's scheduler), and
// a thread that sleeps while holding the lock has the others queue behind it.
// The sleep is the system's futex, through the atomic's wait; elsewhere (the
// Windows build, whose runtime's atomic wait can miss a wake-up given between
// its check and its sleep) it is a plain mutex.
#if defined(__linux__)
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
#else
using BriefLock = std::mutex;
#endif

// Room for many inputs a thread, so that one slow file (or a thread the
// system puts aside for a moment) does not stall the others while the results
// before it are awaited; 16 a thread ride out such a stall and hold about
// half a MiB of waiting lines.
inline size_t WindowFor(unsigned jobs) { return 16 * static_cast<size_t>(jobs ? jobs : 1); }

// work(const Item&) -> Result, with a failed allocation in it turned into
// the result outOfMemory(item) makes: in a batch one file's failure is not
// the run's. What the work held is let go as the exception leaves it.
template <class Work, class OutOfMemory>
auto FailingAlone(Work work, OutOfMemory outOfMemory) {
    return [work = std::move(work), outOfMemory = std::move(outOfMemory)](const auto& item) {
        try {
            return work(item);
        } catch (const std::bad_alloc&) {
            return outOfMemory(item);
        }
    };
}

// Runs `jobs` threads that each take the next input with next(Item&) (false:
// no more), run work(const Item&) -> Result on it, and hand results on with
// emit(Item&, Result&) in input order: whichever thread finds the input at
// the head of the line finished emits it and every finished one after it.
// Calls of next are one at a time, and so are calls of emit, so neither needs
// locks of its own; a next that waits (a list read from a pipe) holds back no
// result already made. At most `window` inputs are taken and not yet
// emitted. No thread waits for another unless it has nothing to do: a
// wake-up costs more than the work of a small file, so the results and the
// turn to emit pass through atomics, and only the taking of inputs is locked.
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
        std::atomic<bool> ready{false};  // result holds this input's, not yet emitted
    };
    const std::unique_ptr<Slot[]> slots(new Slot[window]);
    BriefLock sourceMutex;  // held while taking an input
    // filled moves only under sourceMutex, emitted only in the turn to emit.
    // Every access below is sequentially consistent: a thread that stores a
    // result and then finds the turn taken relies on the emitting thread,
    // which gives the turn up and then looks at the head again, to see it.
    std::atomic<uint64_t> filled{0}, emitted{0};
    std::atomic<bool> exhausted{false}, emitting{false};

    // Sleeps, for room in the window (the input lock's holder) and for the
    // end (the ticking thread): a sleeper counts itself under the lock before
    // it checks, and a waker that finds it counted takes the lock before it
    // notifies, so no wake-up is lost.
    std::mutex sleepMutex;
    std::condition_variable room, over;
    std::atomic<unsigned> roomSleepers{0}, endSleepers{0};
    auto wake = [&](std::atomic<unsigned>& sleepers, std::condition_variable& cv) {
        if (sleepers.load() == 0) return;
        { std::lock_guard<std::mutex> lock(sleepMutex); }
        cv.notify_all();
    };
    auto finished = [&] { return exhausted.load() && emitted.load() == filled.load(); };

    // Emits every finished input at the head, if no other thread has the turn.
    auto drain = [&] {
        for (;;) {
            if (emitting.exchange(true)) return;  // the thread with the turn looks again once done
            uint64_t head = emitted.load();
            while (head < filled.load() && slots[head % window].ready.load()) {
                Slot& slot = slots[head % window];
                Result ready = std::move(*slot.result);
                slot.result.reset();
                slot.ready.store(false);
                emit(slot.item, ready);
                emitted.store(++head);  // the slot may be taken again from here on
                wake(roomSleepers, room);
            }
            emitting.store(false);
            if (finished()) wake(endSleepers, over);
            if (!(head < filled.load() && slots[head % window].ready.load())) return;
        }
    };
    auto run = [&] {
        for (;;) {
            uint64_t index;
            {
                std::lock_guard<BriefLock> source(sourceMutex);
                if (exhausted.load()) return;
                index = filled.load();
                if (index - emitted.load() >= window) {
                    std::unique_lock<std::mutex> lock(sleepMutex);
                    ++roomSleepers;
                    room.wait(lock, [&] { return index - emitted.load() < window; });
                    --roomSleepers;
                }
                // The slot's last input has been emitted and no other
                // thread reaches it until `filled` says so.
                if (!next(slots[index % window].item)) {
                    exhausted.store(true);
                    if (finished()) wake(endSleepers, over);
                    return;
                }
                filled.store(index + 1);
            }
            Slot& slot = slots[index % window];
            slot.result.emplace(work(static_cast<const Item&>(slot.item)));
            slot.ready.store(true);
            drain();
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = tick ? 0 : 1; t < jobs; ++t) threads.emplace_back(run);
    if (!tick) {
        run();
    } else {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(sleepMutex);
                ++endSleepers;
                over.wait_for(lock, std::chrono::milliseconds(50), finished);
                --endSleepers;
            }
            if (finished()) break;
            if (emitting.exchange(true)) continue;
            tick();
            emitting.store(false);
            drain();  // what finished at the head meanwhile was left to this thread
        }
    }
    for (auto& t : threads) t.join();
}

}  // namespace twr::cli
