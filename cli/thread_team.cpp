#include "thread_team.h"

#include <system_error>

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
// About as long as a block of the pass takes: past it, a waiting thread
// sleeps (or, the caller, gives its processor up) instead.
constexpr int kSpins = 1 << 14;
constexpr uint64_t kMaxTasks = 0xFFFF;
}  // namespace

ThreadTeam::~ThreadTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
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
        done_.fetch_add(1, std::memory_order_acq_rel);
        word = claims_.load(std::memory_order_acquire);
    }
}

void ThreadTeam::Serve() {
    uint64_t seen = 0;
    for (;;) {
        uint64_t round = claims_.load(std::memory_order_acquire) >> 32;
        for (int i = 0; round == seen && i < kSpins; ++i) {
            TWR_PAUSE();
            round = claims_.load(std::memory_order_acquire) >> 32;
        }
        if (round == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            sleeping_.fetch_add(1);
            wake_.wait(lock, [&] { return stopping_.load() || (claims_.load() >> 32) != seen; });
            sleeping_.fetch_sub(1);
            if (stopping_.load()) return;
            round = claims_.load(std::memory_order_acquire) >> 32;
        }
        seen = round;
        Claim(round);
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
    if (sleeping_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_.notify_all();
    }
    Claim(round_ & 0xFFFFFFFF);
    for (int i = 0; done_.load(std::memory_order_acquire) < count; ++i) {
        if (i < kSpins) {
            TWR_PAUSE();
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace twr::cli
