#include "thread_team.h"

#include <cerrno>
#include <system_error>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TWR_PAUSE() _mm_pause()
#elif defined(__aarch64__)
#define TWR_PAUSE() asm volatile("yield")
#else
#define TWR_PAUSE() ((void)0)
#endif

namespace twr::cli {

namespace {
// About as long as a task of the pass takes: past it, a waiting thread
// sleeps instead. A spin much longer keeps every helper spinning from one
// block to the next, which costs processor time and gains no wall time.
constexpr int kSpins = 1 << 10;
constexpr uint64_t kMaxTasks = 0xFFFF;
}  // namespace

unsigned UsableProcessors() {
#if defined(__linux__)
    // A set of the usual size first, then larger ones for machines of more
    // processors than it holds.
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 4) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) break;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : -1;
        CPU_FREE(set);
        if (got > 0) return static_cast<unsigned>(got);
        if (got == 0 || errno != EINVAL) break;
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        // The mask covers one group of processors only: a process spread
        // over more groups counts what the system reports instead.
        const unsigned all = std::thread::hardware_concurrency();
        return all > 64 && count == 64 ? all : count;
    }
#endif
    const unsigned all = std::thread::hardware_concurrency();
    return all > 0 ? all : 1;
}

ThreadTeam::~ThreadTeam() {
    stopping_.store(true);
    // A round of no tasks wakes the sleepers, which then see the team stop.
    claims_.store(Pack((round_ + 1) & 0xFFFFFFFF, 0, 0));
    claims_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void ThreadTeam::RunTasks(void* self, size_t count, void (*task)(void*, size_t), void* argument) {
    static_cast<ThreadTeam*>(self)->Run(count, task, argument);
}

void ThreadTeam::Claim(uint64_t round) {
    uint64_t word = claims_.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = word >> 16 & 0xFFFF, count = word & 0xFFFF;
        if ((word >> 32) != round || next >= count) return;
        if (!claims_.compare_exchange_weak(word, word + (uint64_t{1} << 16), std::memory_order_acq_rel)) continue;
        // The round cannot end before this task is done, so its task and
        // argument are still the ones set for it.
        task_(argument_, static_cast<size_t>(next));
        // The round's last task wakes the caller, should it have stopped spinning.
        if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count) done_.notify_one();
        word = claims_.load(std::memory_order_acquire);
    }
}

void ThreadTeam::Serve() {
    uint64_t seen = 0;
    for (;;) {
        uint64_t word = claims_.load(std::memory_order_acquire);
        for (int i = 0; (word >> 32) == seen && i < kSpins; ++i) {
            TWR_PAUSE();
            word = claims_.load(std::memory_order_acquire);
        }
        // The count of sleepers goes up before the word is looked at again,
        // so that either Run sees a sleeper and wakes it or the sleeper sees
        // the new round.
        while ((word >> 32) == seen && !stopping_.load()) {
            sleeping_.fetch_add(1);
            claims_.wait(word);
            sleeping_.fetch_sub(1);
            word = claims_.load();
        }
        if (stopping_.load()) return;
        seen = word >> 32;
        Claim(seen);
    }
}

void ThreadTeam::Run(size_t count, void (*task)(void*, size_t), void* argument) {
    if (count > kMaxTasks) {
        Run(kMaxTasks, task, argument);
        // Rare and never in the pass (it has at most a few channels): the rest in turn.
        for (size_t i = kMaxTasks; i < count; ++i) task(argument, i);
        return;
    }
    while (threads_.size() < most_ && threads_.size() + 1 < count) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            most_ = static_cast<unsigned>(threads_.size());  // the caller does the rest
        }
    }
    task_ = task;
    argument_ = argument;
    done_.store(0, std::memory_order_relaxed);
    ++round_;
    claims_.store(Pack(round_ & 0xFFFFFFFF, 0, count), std::memory_order_seq_cst);
    if (sleeping_.load() > 0) claims_.notify_all();
    Claim(round_ & 0xFFFFFFFF);
    // Spinning a little, then sleeping until the last task's end: a caller
    // that went on yielding would burn its processor the whole wait.
    for (int i = 0;; ++i) {
        const uint32_t done = done_.load(std::memory_order_acquire);
        if (done >= count) break;
        if (i < kSpins) {
            TWR_PAUSE();
        } else {
            done_.wait(done, std::memory_order_acquire);
        }
    }
}

}  // namespace twr::cli
