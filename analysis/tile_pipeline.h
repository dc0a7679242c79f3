// Tiles of sample bytes handed by the reading thread to worker threads and
// taken back in file order: the reader fills a ring of slots, publishes each
// full one, and merges the oldest when the ring is full or the pass ends,
// measuring itself any tile no worker has claimed. What a tile's measurement
// is and what merging it means belong to the pipeline's user (the quality
// figures); the pipeline knows only slots of bytes and their states.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace twr {

// Threads the pass may have measure its tiles: start runs task(argument) on
// one of them and returns at once. The pass starts `threads` such tasks, each
// taking tiles until the pass ends (the reader measures any tile that no
// task has taken when it needs it, so a task may start late or never). The
// library itself starts no thread.
struct QualityWorkers {
    void* context;
    void (*start)(void* context, void (*task)(void* argument), void* argument);
    unsigned threads;
};

// A slot goes Free -> Ready (bytes in, published) -> Claimed (a thread
// measures it) -> Done -> merged by the reader -> Free.
enum SlotState : int { kFree, kReady, kClaimed, kDone };

struct TileSlot {
    // Not value-initialised: only the first `size` bytes are ever read.
    std::unique_ptr<unsigned char[]> bytes;
    size_t capacity = 0;
    size_t size = 0;
    // The tile's bytes where the source lent them, when they are all there
    // in one piece; `bytes` is not used then.
    const unsigned char* lent = nullptr;
    std::atomic<int> state{kFree};
};

// Measures the tile in slot `slot` (its bytes, size of them) into the user's
// record of that slot: on any thread, each slot on one at a time.
struct TileMeasure {
    void* context;  // must live as long as the pipeline: the workers hold both
    void (*measure)(void* context, size_t slot, const unsigned char* bytes, size_t size);
};

// The reader's side, on its own thread: prepare before the tile of a slot is
// handed out, merge once it is measured, oldest first.
struct TileReader {
    void* context;
    void (*prepare)(void* context, size_t slot);
    void (*merge)(void* context, size_t slot);
};

struct TilePipeline {
    TileMeasure job{};
    size_t tileBytes = 0;
    size_t expectedBytes = 0;  // of the first tile: the file's samples when they fill less than a tile
    std::unique_ptr<TileSlot[]> slots;
    size_t count = 0;
    // Tiles out at once: at most count, and few enough that the oldest one's
    // lent bytes are still readable (see ByteSource::view).
    size_t inFlight = 0;
    bool lendable = false;
    bool haveWorkers = false;
    // The reader's own: the tile being filled, and the next one to merge.
    uint64_t filling = 0, merged = 0;
    // Tiles published and claimed so far; each tile is claimed once.
    alignas(64) std::atomic<uint64_t> published{0};
    alignas(64) std::atomic<uint64_t> claimed{0};
    alignas(64) std::atomic<int> sleeping{0};
    std::atomic<int> spinning{0};  // threads awake and looking for a tile
    std::mutex mutex;
    std::condition_variable work, done;
    bool closing = false;  // guarded by mutex, as is active
    int active = 0;        // tasks inside their loop
};

// Gives the pipeline `count` empty slots.
void MakeTileSlots(TilePipeline& p, size_t count);
// Empties the slots for a pass of tiles of tileBytes bytes (the first
// expected to need expectedBytes), measured by job and, with haveWorkers,
// on the workers' threads too.
void ResetTiles(TilePipeline& p, const TileMeasure& job, size_t tileBytes, size_t expectedBytes,
                bool haveWorkers);
// Starts the workers' tasks, each holding its own reference to the pipeline.
void StartTileWorkers(const std::shared_ptr<TilePipeline>& p, const QualityWorkers& workers);
// Adds bytes to the tiles: copied in, or (lent) kept where they are while a
// tile's bytes follow on in memory. Full tiles are handed out, or measured
// here with no workers, and merged through reader.
void AddTileBytes(TilePipeline& p, const TileReader& reader, const unsigned char* bytes, size_t size, bool lent);
// Merges every tile handed out, then lets the workers go: tasks that have
// not started yet will see the pipeline closed and leave at once.
void MergeAllTiles(TilePipeline& p, const TileReader& reader);
// Lets the workers go once the tiles handed out are measured.
void CloseTiles(TilePipeline& p) noexcept;
// The slot being filled, whose bytes are the pass's last ones.
size_t FillingSlot(const TilePipeline& p);
const unsigned char* SlotBytes(const TileSlot& slot);
// Forgets a slot's bytes.
void EmptySlot(TileSlot& slot);

}  // namespace twr
