#include "mapped_source.h"

// Systems without file mappings read through the ring instead.
#if !defined(_WIN32)

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <limits>
#include <system_error>

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace twr::cli {

// A mapping alive now, for the bus-error handler: a page of a file that
// another program cut short meanwhile is gone, and reading it raises
// SIGBUS. A slot is free while its base is 0.
struct MappingSlot {
    std::atomic<uintptr_t> base{0};
    std::atomic<size_t> length{0};
    // The lowest address the handler put zero pages at, or none.
    std::atomic<uintptr_t> zeroedFrom{UINTPTR_MAX};
};

namespace {

constexpr uint64_t kPage = 4096;

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

// Maps the pages of [from, to) into the process, as a read would fault them in.
// False when the system cannot (the file was cut short meanwhile, say).
bool Populate(unsigned char* from, unsigned char* to) {
    if (madvise(from, static_cast<size_t>(to - from), MADV_POPULATE_READ) == 0) return true;
    if (errno != EINVAL) return false;
    // Systems older than the advice: touching one byte a page does the same.
    for (volatile unsigned char* p = from; p < to; p += kPage) (void)*p;
    return true;
}

// A slot's base while it is taken but not yet filled in.
constexpr uintptr_t kReserved = 1;
constexpr size_t kMappingSlots = 64;
MappingSlot gMappings[kMappingSlots];
struct sigaction gPreviousBusError;

// What is gone reads as zeros, as samples past a file's end count as zeros
// when the file is read: the mapping's rest becomes zero pages, and the
// faulting read runs again on them. Other bus errors go where they went.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (MappingSlot& slot : gMappings) {
        const uintptr_t base = slot.base.load(std::memory_order_acquire);
        const size_t length = slot.length.load(std::memory_order_acquire);
        if (base <= kReserved || address < base || address - base >= length) continue;
        const uintptr_t page = address / kPage * kPage;
        if (mmap(reinterpret_cast<void*>(page), base + length - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) != MAP_FAILED) {
            uintptr_t lowest = slot.zeroedFrom.load(std::memory_order_relaxed);
            while (page < lowest && !slot.zeroedFrom.compare_exchange_weak(lowest, page, std::memory_order_release)) {
            }
            return;
        }
    }
    if (gPreviousBusError.sa_flags & SA_SIGINFO) {
        gPreviousBusError.sa_sigaction(signal, info, context);
    } else if (gPreviousBusError.sa_handler != SIG_DFL && gPreviousBusError.sa_handler != SIG_IGN) {
        gPreviousBusError.sa_handler(signal);
    } else {
        sigaction(SIGBUS, &gPreviousBusError, nullptr);
        raise(signal);
    }
}

// Takes a slot for a new mapping (false when all are taken: the file is then
// read instead).
MappingSlot* Register(unsigned char* base, size_t length) {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, &gPreviousBusError) == 0;
    }();
    if (!installed) return nullptr;
    for (MappingSlot& slot : gMappings) {
        uintptr_t expected = 0;
        if (!slot.base.compare_exchange_strong(expected, kReserved, std::memory_order_acq_rel)) continue;
        // The length goes in first, so the handler never sees a base without it.
        slot.length.store(length, std::memory_order_release);
        slot.zeroedFrom.store(UINTPTR_MAX, std::memory_order_relaxed);
        slot.base.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
        return &slot;
    }
    return nullptr;
}

}  // namespace

MappedSource::MappedSource(int fd, const ByteSource& stream, uint64_t offset, uint64_t size, bool sideBySide,
                           unsigned threadsBeside)
    : stream_(stream),
      fd_(fd),
      processors_(UsableProcessors()),
      sideBySide_(sideBySide),
      team_(HelpersFor(processors_), SpreadFor(processors_, threadsBeside)) {
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto fileSize = static_cast<uint64_t>(st.st_size);
    end_ = std::min(offset + size, fileSize);
    if (end_ <= offset) return;
    mapStart_ = offset / kPage * kPage;
    const uint64_t length = end_ - mapStart_;
    if (length > SIZE_MAX || mapStart_ > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return;
    void* base = mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd, static_cast<off_t>(mapStart_));
    if (base == MAP_FAILED) return;
    slot_ = Register(static_cast<unsigned char*>(base), static_cast<size_t>(length));
    if (!slot_) {
        munmap(base, static_cast<size_t>(length));
        return;
    }
    base_ = static_cast<unsigned char*>(base);
    length_ = static_cast<size_t>(length);
    readableEnd_ = mapStart_ + (length + kPage - 1) / kPage * kPage;
    dropped_.store(mapStart_, std::memory_order_relaxed);
    mappedUpTo_.store(mapStart_, std::memory_order_relaxed);
    lentFrom_.store(mapStart_, std::memory_order_relaxed);
    lentUpTo_.store(mapStart_, std::memory_order_relaxed);
    try {
        for (unsigned i = 0, n = MappingThreadsFor(processors_); i < n; ++i)
            threads_.emplace_back([this, i] { MapAhead(i == 0); });
    } catch (const std::system_error&) {
        // Fewer or none: the passes fault the pages in themselves, and give them back.
    }
}

MappedSource::~MappedSource() {
    Finish();
    if (!base_) return;
    slot_->base.store(0, std::memory_order_release);
    munmap(base_, length_);
}

void MappedSource::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void MappedSource::MapAhead(bool drops) {
    for (bool more = true;;) {
        // The passes go on without waking these threads: they look again
        // every so often (a step takes a fraction of a millisecond to map).
        if (!more) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::microseconds(100), [&] { return stopping_; })) return;
        } else if (std::lock_guard<std::mutex> lock(mutex_); stopping_) {
            return;
        }
        if (drops) DropBehind(lentFrom_.load(std::memory_order_relaxed));
        // Behind the passes (which fault pages in themselves meanwhile), the
        // threads go on a step ahead of them, not where they are, so that the
        // two do not fault the same pages; from a page's start, as the advice
        // takes whole pages.
        const uint64_t lent = lentUpTo_.load(std::memory_order_relaxed);
        uint64_t from = mappedUpTo_.load(std::memory_order_relaxed);
        if (from < lent) {
            mappedUpTo_.compare_exchange_strong(from, std::min((lent + kStepBytes) / kPage * kPage, end_),
                                                std::memory_order_relaxed);
            continue;
        }
        more = from < end_ && from < lent + kAheadBytes;
        if (!more) continue;
        // Each thread takes the next step, which ends where a page table
        // does: each table has a lock, which the system takes for every
        // page it maps, and two threads mapping pages of one table would
        // wait on it.
        static_assert(kStepBytes >= kTableBytes, "a step reaches past the next table's start");
        const uintptr_t at = reinterpret_cast<uintptr_t>(base_ + (from - mapStart_));
        const uint64_t to = std::min(from + ((at + kStepBytes) / kTableBytes * kTableBytes - at), end_);
        if (!mappedUpTo_.compare_exchange_strong(from, to, std::memory_order_relaxed)) continue;
        if (!Populate(base_ + (from - mapStart_), base_ + (to - mapStart_)))
            mappedUpTo_.store(end_, std::memory_order_relaxed);  // cut short meanwhile: what is gone reads as zeros
    }
}

// Gives back the pages far enough behind the bytes lent last: the file's
// pages stay cached, the process only stops holding them, so its memory
// stays flat in the file's size. Either thread may: each gives back its own
// stretch.
void MappedSource::DropBehind(uint64_t offset) {
    if (offset < mapStart_ + kViewLastsBytes) return;
    // On boundaries of 2 MiB in the file, so that no large page of the
    // system's cache is given back in part (that splits it, and later
    // mappings of the file then fault in more, smaller pages).
    constexpr uint64_t kWhole = 2 << 20;
    const uint64_t below = (offset - kViewLastsBytes) / kWhole * kWhole;
    uint64_t from = dropped_.load(std::memory_order_relaxed);
    do {
        if (below < from + kDropBytes) return;
    } while (!dropped_.compare_exchange_weak(from, below, std::memory_order_relaxed));
    madvise(base_ + (from - mapStart_), static_cast<size_t>(below - from), MADV_DONTNEED);
}

const unsigned char* MappedSource::View(void* self, uint64_t offset, size_t size) {
    auto& m = *static_cast<MappedSource*>(self);
    if (!m.base_ || offset < m.mapStart_ || offset + size > m.end_ || offset + size + kViewSlack > m.readableEnd_)
        return nullptr;
    // Bytes another program cut off the file meanwhile are not lent (they
    // would read as zeros): the pass reads them instead, and finds the end.
    struct stat st {};
    if (fstat(m.fd_, &st) != 0 || static_cast<uint64_t>(st.st_size) < offset + size) return nullptr;
    m.lentFrom_.store(offset, std::memory_order_relaxed);
    m.lentUpTo_.store(offset + size, std::memory_order_relaxed);
    // Left to the thread, unless it has fallen behind (or there is none).
    if (offset >= m.dropped_.load(std::memory_order_relaxed) + kViewLastsBytes + kPassDropsBehindBytes)
        m.DropBehind(offset);
    return m.base_ + (offset - m.mapStart_);
}

uint64_t MappedSource::Intact(void* self, uint64_t end) {
    auto& m = *static_cast<MappedSource*>(self);
    if (!m.base_) return end;
    const uintptr_t zeroed = m.slot_->zeroedFrom.load(std::memory_order_acquire);
    if (zeroed != UINTPTR_MAX) end = std::min(end, m.mapStart_ + (zeroed - reinterpret_cast<uintptr_t>(m.base_)));
    // The page the file now ends in stays mapped, its rest zeros: bytes of it
    // past the end read as zeros without a bus error.
    struct stat st {};
    if (fstat(m.fd_, &st) == 0) {
        const auto size = static_cast<uint64_t>(st.st_size);
        if (size < end && end <= (size + kPage - 1) / kPage * kPage) end = size;
    }
    return end;
}

size_t MappedSource::Read(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
    auto& m = *static_cast<MappedSource*>(self);
    return m.stream_.read(m.stream_.context, offset, buffer, size);
}

}  // namespace twr::cli

#endif  // !defined(_WIN32)
