// A large file's samples lent in place from a read-only mapping, so that the
// statistics and quality passes read the system's cached pages themselves
// instead of copies of them. The tool's alone, and only where the system
// maps files (elsewhere the read-ahead ring serves).
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>


#include "byte_source.h"
#include "thread_team.h"

namespace twr::cli {

struct MappingSlot;

class MappedSource {
public:
    // Maps bytes [offset, offset + size) of the file open as fd, as far as the
    // file holds them now; reads the mapping does not cover go to stream.
    // sideBySide: the source offers the pass a team, to measure channels
    // side by side; threadsBeside: threads of the caller's that work beside
    // the pass, whose processors the team leaves them.
    MappedSource(int fd, const ByteSource& stream, uint64_t offset, uint64_t size, bool sideBySide = true,
                 unsigned threadsBeside = 0);
    ~MappedSource();
    MappedSource(const MappedSource&) = delete;
    MappedSource& operator=(const MappedSource&) = delete;

    bool mapped() const { return base_ != nullptr; }
    // With a team: the pass measures the channels of lent bytes side by side.
    ByteSource Source() {
        return ByteSource{this, &MappedSource::Read, &MappedSource::View,
                          sideBySide_ && team_.Team()->threads > 1 ? team_.Team() : nullptr, &MappedSource::Intact};
    }
    // Stops mapping pages ahead; lent bytes stay readable until destruction.
    void Finish();

    // Pages mapped ahead of the bytes last lent, and given back behind them,
    // in threads of their own, so that the passes wait neither on the
    // system's page faults (or its disk) nor on giving pages back.
    static constexpr uint64_t kAheadBytes = 4 << 20;
    static constexpr uint64_t kStepBytes = 2 << 20;
    // The addresses that one page table maps (2 MiB on x86-64 and on ARM
    // with 4 KiB pages).
    static constexpr uint64_t kTableBytes = 2 << 20;
    // Threads that map pages, each a step at a time: one maps them more
    // slowly than the passes read 8-bit samples or measure channels side by
    // side; a third only adds waiting on the locks of the page tables the
    // others map. Fewer on few processors.
    static constexpr unsigned kMappingThreads = 2;
    // Pages are given back this many at a time: each time stops every
    // processor that ran one of the process's threads (to forget the pages'
    // addresses), which on a shared machine can take a while.
    static constexpr uint64_t kDropBytes = 2 << 20;
    // The pass gives pages back itself only once the thread is this far
    // behind. On a busy machine the thread may wait a while for a processor,
    // and a pass that gives pages back waits for every processor of the
    // process to forget them: with 4 MiB the pass did so every few blocks,
    // in a quarter of its time (1 GiB of 16-bit stereo with the quality
    // figures). Memory stays flat: at most this much more is held.
    static constexpr uint64_t kPassDropsBehindBytes = 12 << 20;

private:
    static size_t Read(void* self, uint64_t offset, unsigned char* buffer, size_t size);
    static const unsigned char* View(void* self, uint64_t offset, size_t size);
    // Lent bytes past the lowest page the bus-error handler made zeros, or
    // past the file's end in the page it now ends in, were not the file's.
    static uint64_t Intact(void* self, uint64_t end);
    void MapAhead(bool drops);
    void DropBehind(uint64_t offset);

    ByteSource stream_;
    int fd_;
    unsigned char* base_ = nullptr;  // the mapping, from the page that holds the range's start
    size_t length_ = 0;
    uint64_t mapStart_ = 0;     // the file offset of base_
    uint64_t end_ = 0;          // the file offset after the last byte the file held
    uint64_t readableEnd_ = 0;  // end_ to the end of its page: readable, past it not
    // The bytes lent last, from and up to; the thread reads them.
    std::atomic<uint64_t> lentFrom_{0}, lentUpTo_{0};
    MappingSlot* slot_ = nullptr;  // the mapping's entry for the bus-error handler
    std::atomic<uint64_t> dropped_{0};  // pages before it were given back
    std::atomic<uint64_t> mappedUpTo_{0};  // pages before it were mapped, or are being mapped
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;  // the first one also gives pages back
    unsigned processors_;
    bool sideBySide_;
    ThreadTeam team_;

    // Up to this many processors, one mapping thread and the caller alone:
    // a team's helpers would take the processors the mapping thread and the
    // caller need, and cost more processor time than they save wall time.
    static constexpr unsigned kFewProcessors = 4;
    // A thread for each channel of the pass's (at most 8) but the caller's,
    // as far as the processors beside the mapping threads go; where more
    // are left, one for each, up to 15.
    static unsigned HelpersFor(unsigned processors) {
        if (processors <= kFewProcessors) return 0;
        const unsigned busy = 1 + MappingThreadsFor(processors);
        return std::min(std::max(SpareProcessors(processors, 0), std::min(processors - busy, 7u)), 15u);
    }
    // The threads the pass spreads stretches of each channel over, the
    // caller's included: those that processors are left for.
    static size_t SpreadFor(unsigned processors, unsigned threadsBeside) {
        return 1 + std::min(HelpersFor(processors), SpareProcessors(processors, threadsBeside));
    }
    static unsigned MappingThreadsFor(unsigned processors) {
        return processors <= 1 ? 0 : processors <= kFewProcessors ? 1 : kMappingThreads;
    }
    // Processors beside the caller's, the mapping threads' and those others.
    static unsigned SpareProcessors(unsigned processors, unsigned threadsBeside) {
        const unsigned busy = 1 + MappingThreadsFor(processors) + threadsBeside;
        return processors > busy ? processors - busy : 0;
    }
};

}  // namespace twr::cli
