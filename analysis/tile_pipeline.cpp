#include "tile_pipeline.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "byte_source.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace twr {

namespace {

// Spins between looks at a flag before sleeping: measuring a tile takes about
// as long as waking a sleeping thread, so a short wait is cheaper than a sleep.
constexpr int kSpins = 4000;

inline void Relax() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Copies a block into a tile that another thread will read: on x86 past the
// caches, whose lines that thread holds would make every store a transfer.
void CopyToTile(unsigned char* to, const unsigned char* from, size_t size, bool shared) {
#if defined(__SSE2__)
    if (shared) {
        for (; size > 0 && (reinterpret_cast<uintptr_t>(to) & 15) != 0; --size) *to++ = *from++;
        for (; size >= 64; size -= 64, to += 64, from += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + 48), d);
        }
        _mm_sfence();
    }
#else
    (void)shared;
#endif
    std::memcpy(to, from, size);
}

// Room for at least `needed` bytes (at most a tile's), keeping those in it.
void GrowSlot(TileSlot& slot, size_t needed, size_t tileBytes) {
    const size_t capacity = std::min(needed, tileBytes);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[capacity]);
    if (slot.size > 0) std::memcpy(bytes.get(), slot.bytes.get(), slot.size);
    slot.bytes = std::move(bytes);
    slot.capacity = capacity;
}

// Makes a slot hold its bytes itself: lent ones are copied in.
void OwnSlotBytes(TileSlot& slot, size_t needed, size_t tileBytes) {
    if (!slot.lent) return;
    const unsigned char* lent = slot.lent;
    slot.lent = nullptr;
    const size_t size = slot.size;
    slot.size = 0;
    if (slot.capacity < needed) GrowSlot(slot, needed, tileBytes);
    std::memcpy(slot.bytes.get(), lent, size);
    slot.size = size;
}

void MeasureSlot(TilePipeline& p, uint64_t index) {
    const size_t at = static_cast<size_t>(index % p.count);
    TileSlot& slot = p.slots[at];
    p.job.measure(p.job.context, at, SlotBytes(slot), slot.size);
    slot.state.store(kDone, std::memory_order_release);
    { std::lock_guard<std::mutex> lock(p.mutex); }
    p.done.notify_all();
}

// Claims the next published tile, if any, and measures it.
bool ClaimTile(TilePipeline& p) {
    uint64_t next = p.claimed.load(std::memory_order_acquire);
    while (next < p.published.load(std::memory_order_acquire)) {
        if (p.claimed.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
            p.slots[next % p.count].state.store(kClaimed, std::memory_order_relaxed);
            MeasureSlot(p, next);
            return true;
        }
    }
    return false;
}

// A worker's loop: tiles until the pass ends.
void WorkTiles(void* argument) {
    const std::unique_ptr<std::shared_ptr<TilePipeline>> owner(static_cast<std::shared_ptr<TilePipeline>*>(argument));
    TilePipeline& p = **owner;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.closing) return;
        ++p.active;
    }
    for (;;) {
        if (ClaimTile(p)) continue;
        bool more = false;
        p.spinning.fetch_add(1, std::memory_order_seq_cst);
        for (int i = 0; i < kSpins && !more; ++i) {
            Relax();
            more = p.claimed.load(std::memory_order_relaxed) < p.published.load(std::memory_order_relaxed);
        }
        // Past this, a tile published meanwhile is seen by the look below
        // before the thread sleeps.
        p.spinning.fetch_sub(1, std::memory_order_seq_cst);
        if (more) continue;
        std::unique_lock<std::mutex> lock(p.mutex);
        p.sleeping.fetch_add(1);
        p.work.wait(lock, [&] { return p.closing || p.claimed.load() < p.published.load(); });
        p.sleeping.fetch_sub(1);
        if (p.closing && p.claimed.load() >= p.published.load()) break;
    }
    std::lock_guard<std::mutex> lock(p.mutex);
    --p.active;
    p.done.notify_all();
}

// Waits for the oldest tile out (measuring it here if no thread has taken
// it, and while waiting any other that none has) and merges it.
void MergeOldest(TilePipeline& p, const TileReader& reader) {
    const size_t at = static_cast<size_t>(p.merged % p.count);
    TileSlot& slot = p.slots[at];
    uint64_t unclaimed = p.merged;
    if (p.claimed.compare_exchange_strong(unclaimed, p.merged + 1, std::memory_order_acq_rel)) MeasureSlot(p, p.merged);
    while (slot.state.load(std::memory_order_acquire) != kDone && ClaimTile(p)) {
    }
    for (int i = 0; i < kSpins && slot.state.load(std::memory_order_acquire) != kDone; ++i) Relax();
    if (slot.state.load(std::memory_order_acquire) != kDone) {
        std::unique_lock<std::mutex> lock(p.mutex);
        p.done.wait(lock, [&] { return slot.state.load(std::memory_order_acquire) == kDone; });
    }
    reader.merge(reader.context, at);
    EmptySlot(slot);
    slot.state.store(kFree, std::memory_order_relaxed);
    ++p.merged;
}

// Hands the filled tile out (or, with no workers, measures it) and makes
// sure the next slot is free.
void PublishTile(TilePipeline& p, const TileReader& reader) {
    const size_t at = static_cast<size_t>(p.filling % p.count);
    reader.prepare(reader.context, at);
    p.slots[at].state.store(kReady, std::memory_order_relaxed);
    ++p.filling;
    p.published.store(p.filling, std::memory_order_seq_cst);
    // A thread awake will take the tile; only when none is, wake one (which
    // costs the reader a system call).
    if (p.haveWorkers && p.spinning.load(std::memory_order_seq_cst) == 0 &&
        p.sleeping.load(std::memory_order_seq_cst) > 0) {
        { std::lock_guard<std::mutex> lock(p.mutex); }
        p.work.notify_one();
    }
    if (!p.haveWorkers || p.filling - p.merged >= p.inFlight) MergeOldest(p, reader);
}

}  // namespace

void MakeTileSlots(TilePipeline& p, size_t count) {
    p.slots = std::make_unique<TileSlot[]>(count);
    p.count = count;
}

void ResetTiles(TilePipeline& p, const TileMeasure& job, size_t tileBytes, size_t expectedBytes, bool haveWorkers) {
    p.job = job;
    p.tileBytes = tileBytes;
    p.expectedBytes = expectedBytes;
    p.haveWorkers = haveWorkers;
    // The tile being filled and those out must all lie within the bytes a
    // source keeps readable behind the block it lends next.
    const uint64_t keptTiles = kViewLastsBytes / std::max<size_t>(tileBytes, 1);
    p.lendable = keptTiles >= 2;
    p.inFlight = p.lendable ? std::min<size_t>(p.count, static_cast<size_t>(keptTiles - 1)) : p.count;
    p.filling = p.merged = 0;
    p.published.store(0, std::memory_order_relaxed);
    p.claimed.store(0, std::memory_order_relaxed);
    p.closing = false;
    for (size_t i = 0; i < p.count; ++i) {
        EmptySlot(p.slots[i]);
        p.slots[i].state.store(kFree, std::memory_order_relaxed);
    }
}

void StartTileWorkers(const std::shared_ptr<TilePipeline>& p, const QualityWorkers& workers) {
    for (unsigned t = 0; t < workers.threads; ++t) {
        // The task owns its reference once handed over, not before.
        auto task = std::make_unique<std::shared_ptr<TilePipeline>>(p);
        workers.start(workers.context, WorkTiles, task.get());
        task.release();
    }
}

void AddTileBytes(TilePipeline& p, const TileReader& reader, const unsigned char* bytes, size_t size, bool lent) {
    lent = lent && p.lendable;
    while (size > 0) {
        TileSlot& slot = p.slots[p.filling % p.count];
        const size_t take = std::min(size, p.tileBytes - slot.size);
        const size_t needed = std::max(slot.size + take, p.expectedBytes);
        if (lent && slot.size == 0) {
            slot.lent = bytes;
        } else if (!(lent && slot.lent && slot.lent + slot.size == bytes)) {
            OwnSlotBytes(slot, needed, p.tileBytes);
            if (slot.capacity < slot.size + take) GrowSlot(slot, needed, p.tileBytes);
            CopyToTile(slot.bytes.get() + slot.size, bytes, take, p.haveWorkers);
        }
        slot.size += take;
        bytes += take;
        size -= take;
        if (slot.size == p.tileBytes) PublishTile(p, reader);
    }
}

void MergeAllTiles(TilePipeline& p, const TileReader& reader) {
    while (p.merged < p.filling) MergeOldest(p, reader);
    CloseTiles(p);
}

void CloseTiles(TilePipeline& p) noexcept {
    std::unique_lock<std::mutex> lock(p.mutex);
    p.closing = true;
    p.work.notify_all();
    p.done.wait(lock, [&] { return p.active == 0; });
}

size_t FillingSlot(const TilePipeline& p) { return static_cast<size_t>(p.filling % p.count); }

const unsigned char* SlotBytes(const TileSlot& slot) { return slot.lent ? slot.lent : slot.bytes.get(); }

void EmptySlot(TileSlot& slot) {
    slot.size = 0;
    slot.lent = nullptr;
}

}  // namespace twr
