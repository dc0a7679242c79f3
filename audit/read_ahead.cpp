#include "read_ahead.h"

#include "thread_team.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>

namespace twr::cli {

ReadAhead::ReadAhead(const ByteSource& stream, uint64_t offset, uint64_t size)
    : stream_(stream), begin_(offset), end_(offset + size), next_(offset) {
    try {
        constexpr size_t kPage = 4096;
        storage_.reset(new unsigned char[kBlocks * kBlockBytes + 2 * kPage]);
        const auto address = reinterpret_cast<uintptr_t>(storage_.get());
        ring_ = storage_.get() + (kPage - address % kPage) % kPage + static_cast<size_t>(offset % kPage);
        thread_ = std::thread([this] { Fill(); });
    } catch (const std::bad_alloc&) {
        direct_ = true;
    } catch (const std::system_error&) {
        direct_ = true;
    }
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        direct_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReadAhead::Fill() {
    for (uint64_t block = 0;; ++block) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || filled_ - used_ < kBlocks; });
            if (stopping_) return;
        }
        const uint64_t at = begin_ + block * kBlockBytes;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, end_ - at));
        // Only this thread touches the stream while it runs, and only this
        // block's slot, which the reader of Source() does not use until filled_ moves.
        const size_t got = ReadFully(stream_, at, ring_ + (block % kBlocks) * kBlockBytes, want);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sizes_[block % kBlocks] = got;
            ++filled_;
            finished_ = got < want || at + got >= end_;
        }
        changed_.notify_all();
        if (finished_) return;
    }
}

size_t ReadAhead::Read(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
    return static_cast<ReadAhead*>(self)->ReadAt(offset, buffer, size);
}

size_t ReadAhead::ReadAt(uint64_t offset, unsigned char* buffer, size_t size) {
    if (!direct_ && offset != next_) Stop();
    if (direct_) return stream_.read(stream_.context, offset, buffer, size);
    size_t copied = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (copied < size) {
        changed_.wait(lock, [&] { return used_ < filled_ || finished_; });
        if (used_ == filled_) break;  // the thread has read all it will
        const size_t slot = static_cast<size_t>(used_ % kBlocks);
        const size_t n = std::min(size - copied, sizes_[slot] - usedInBlock_);
        lock.unlock();  // the slot is this side's until used_ moves on
        std::memcpy(buffer + copied, ring_ + slot * kBlockBytes + usedInBlock_, n);
        lock.lock();
        copied += n;
        usedInBlock_ += n;
        if (usedInBlock_ == sizes_[slot]) {
            const bool shortBlock = sizes_[slot] < kBlockBytes;
            usedInBlock_ = 0;
            ++used_;
            changed_.notify_all();
            if (shortBlock) break;  // the end of the range or of the file
        }
    }
    next_ = offset + copied;
    lock.unlock();
    if (copied < size && next_ >= end_) {
        // Past the range: the stream itself, from here on.
        Stop();
        return copied + ReadFully(stream_, next_, buffer + copied, size - copied);
    }
    return copied;
}

namespace {
std::atomic<unsigned> largeFilesAtWork{0};
}  // namespace

LargeFileAtWork::LargeFileAtWork() : alone_(largeFilesAtWork.fetch_add(1) == 0) {}
LargeFileAtWork::~LargeFileAtWork() { largeFilesAtWork.fetch_sub(1); }

namespace {

ByteSource BeginReadAhead(void* context, const InputFile& file, const ByteSource& stream, uint64_t offset,
                          uint64_t size, unsigned sampleBytes) {
    auto& slot = *static_cast<ReadAheadSlot*>(context);
    // On one processor a thread of its own would only take turns with the
    // pass: the file is read as the library reads it.
    if (size < ReadAhead::kWorthwhileBytes || UsableProcessors() <= 1) return stream;
    slot.atWork = std::make_unique<LargeFileAtWork>();
#if TWR_MAPS_FILES
    // Channels side by side only for a file measured alone: in a batch of
    // large files the processors are busy with files of their own, and a
    // team would only add the processor time of its meetings.
    slot.mapped = std::make_unique<MappedSource>(file.Descriptor(), stream, offset, size, slot.atWork->alone(),
                                                 slot.threadsBeside);
    if (slot.mapped->mapped()) return slot.mapped->Source();
    slot.mapped.reset();
#else
    (void)file;
#endif
    // One-byte samples are measured faster than the ring copies them: its
    // extra copy would be what the pass waits for.
    if (sampleBytes < 2) return stream;
    slot.reader = std::make_unique<ReadAhead>(stream, offset, size);
    return slot.reader->Source();
}

void EndReadAhead(void* context) {
    auto& slot = *static_cast<ReadAheadSlot*>(context);
    slot.reader.reset();
    slot.atWork.reset();
#if TWR_MAPS_FILES
    if (slot.mapped) slot.mapped->Finish();
#endif
}

}  // namespace

SourceWrapper ReadAheadWrapper(ReadAheadSlot& slot) { return SourceWrapper{&slot, BeginReadAhead, EndReadAhead}; }

}  // namespace twr::cli
