// Threads that run the tasks of one pass beside the caller's thread, block
// after block: between blocks they wait by spinning a little (a block takes
// tens of microseconds), then by sleeping; the caller waits for the last
// task the same way. A team of no helpers runs every task on the caller.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "byte_source.h"

namespace twr::cli {

// The processors this process may run on now (its affinity mask, where the
// system has one), at least 1: the count every team and pool of the tool is
// sized by. std::thread::hardware_concurrency counts the machine's, so under
// a mask of one processor a team of a dozen threads would share it.
unsigned UsableProcessors();

class ThreadTeam {
public:
    // At most `helpers` threads beside the caller, started when first needed.
    // spread: the threads a pass should spread its work over (Team()->threads),
    // the caller's included; 0 for all of them.
    explicit ThreadTeam(unsigned helpers, size_t spread = 0)
        : most_(helpers), team_{this, &ThreadTeam::RunTasks, spread ? spread : size_t{helpers} + 1} {}
    ~ThreadTeam();
    ThreadTeam(const ThreadTeam&) = delete;
    ThreadTeam& operator=(const ThreadTeam&) = delete;

    const TaskTeam* Team() const { return &team_; }
    // Runs task(argument, i) for every i below count, the caller taking its
    // share, and returns when all have returned.
    void Run(size_t count, void (*task)(void*, size_t), void* argument);

private:
    static void RunTasks(void* self, size_t count, void (*task)(void*, size_t), void* argument);
    void Serve();
    // Runs tasks of the round that `round` names while any is left unclaimed.
    void Claim(uint64_t round);

    // The round's number, its next task and its count, in one word, so that a
    // thread that wakes late never claims a task of a later round for an
    // earlier one.
    static constexpr uint64_t Pack(uint64_t round, uint64_t next, uint64_t count) {
        return round << 32 | next << 16 | count;
    }
    std::atomic<uint64_t> claims_{0};
    std::atomic<uint32_t> done_{0};  // of 32 bits, so that waiting on it is the system's own
    void (*task_)(void*, size_t) = nullptr;
    void* argument_ = nullptr;
    uint64_t round_ = 0;

    unsigned most_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> sleeping_{0};
    std::vector<std::thread> threads_;
    TaskTeam team_;
};

}  // namespace twr::cli
