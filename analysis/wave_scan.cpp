#include "wave_scan.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "byte_source.h"

namespace twr {

namespace {

bool IdIs(const char id[4], const char* expected) { return std::memcmp(id, expected, 4) == 0; }

// The span a metadata chunk of this identifier is kept in, if it is one.
ChunkSpan* MetadataSpan(WaveScan& scan, const char id[4]) {
    if (IdIs(id, "cue ")) return &scan.cue;
    if (IdIs(id, "smpl")) return &scan.sampler;
    if (IdIs(id, "iXML")) return &scan.ixml;
    if (IdIs(id, "axml")) return &scan.axml;
    if (IdIs(id, "PEAK")) return &scan.peak;
    if (IdIs(id, "MD5 ")) return &scan.md5;
    return nullptr;
}

// The chunk list read through a block buffer of its own, at offsets of the
// file's (one positioned read a block, and the stream's position is left
// alone): headers come from memory, short skips stay inside the buffer and
// long ones read nothing. The readers' rules hold: a short read gives what
// was there and the walk ends at the end of the file.
struct ChunkCursor {
    // The file's size bounds the buffer, so that a small file costs a small one.
    // The first block is small: the headers of most files fit in it, and
    // the data chunk is skipped, so its bytes are read once, by the
    // statistics pass. A walk that keeps refilling (many small chunks)
    // reads in larger blocks.
    // end: the file's size, or negative when the stream does not tell; the
    // walk reads nothing at or past a known end.
    ChunkCursor(const ByteSource& source, int64_t end)
        : source(source),
          end(end),
          limit(BufferSize(end, kLargestBlock)),
          capacity(BufferSize(end, kFirstBlock)),
          buffer(new unsigned char[capacity]) {}

    // The bytes of the block held, and their count: at the start, the file's first.
    const unsigned char* Held(size_t& count) const {
        count = len;
        return buffer.get();
    }

    // The file offset of the next byte the walk reads.
    uint64_t Tell() const { return base + pos; }

    size_t Read(unsigned char* out, size_t n) {
        size_t got = 0;
        while (got < n) {
            if (pos == len && !Refill()) break;
            size_t step = std::min(n - got, len - pos);
            std::memcpy(out + got, buffer.get() + pos, step);
            pos += step;
            got += step;
        }
        return got;
    }

    // A chunk header: false when no whole identifier is left; a size cut
    // short by the end of the file is 0.
    bool ReadHeader(char id[4], uint32_t& size) {
        if (len - pos >= 8) {  // the usual case, straight from the buffer
            std::memcpy(id, buffer.get() + pos, 4);
            size = BytesToU32(buffer.get() + pos + 4);
            pos += 8;
            return true;
        }
        if (Read(reinterpret_cast<unsigned char*>(id), 4) != 4) return false;
        unsigned char b[4];
        size = Read(b, 4) == 4 ? BytesToU32(b) : 0;
        return true;
    }

    void Skip(uint64_t count) {
        if (count <= len - pos) {
            pos += static_cast<size_t>(count);
            return;
        }
        base += pos + count;
        pos = len = 0;
    }

private:
    bool Refill() {
        base += len;
        pos = 0;
        if (len == capacity && capacity < limit) {  // the last block was used up, not skipped
            capacity = std::min(2 * capacity, limit);
            buffer.reset(new unsigned char[capacity]);
        }
        // At a known end there is nothing to read.
        const bool pastEnd = end >= 0 && base >= static_cast<uint64_t>(end);
        len = pastEnd ? 0 : ReadFully(source, base, buffer.get(), capacity);
        return len > 0;
    }

    static constexpr uint64_t kFirstBlock = 4 * 1024, kLargestBlock = 64 * 1024;

    static size_t BufferSize(int64_t end, uint64_t most) {
        const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
        return static_cast<size_t>(std::clamp<uint64_t>(size, 16, most));
    }

    ByteSource source;
    int64_t end;
    uint64_t base = 0;  // file offset of buffer[0]
    size_t limit;       // the largest block
    size_t capacity;
    std::unique_ptr<unsigned char[]> buffer;
    size_t pos = 0, len = 0;
};

// A field that does not lie whole inside the bytes read reads as 0, whether
// the file ended or the declared body was shorter than the record.
void ReadFormatChunk(ChunkCursor& cursor, uint32_t size, WaveScan& scan) {
    unsigned char body[kExtensibleBodySize] = {};
    size_t want = size < sizeof body ? size : sizeof body;
    size_t got = cursor.Read(body, want);
    auto u16 = [&](size_t at) { return at + 2 <= got ? BytesToU16(body + at) : uint16_t{0}; };
    auto u32 = [&](size_t at) { return at + 4 <= got ? BytesToU32(body + at) : uint32_t{0}; };
    WaveFormat& format = scan.format;
    format.formatCode = u16(0);
    format.channels = u16(2);
    format.sampleRate = u32(4);
    format.byteRate = u32(8);
    format.blockAlign = u16(12);
    format.bitsPerSample = u16(14);
    scan.extension = WaveFormatExtension{};
    scan.haveExtension = ReadFormatExtension(body, got, scan.extension);
    // Resume right after the declared body and its pad byte, never inside the next chunk.
    cursor.Skip(PaddedChunkSize(size) - got);
}

}  // namespace

bool HasStreamedSize(const WaveScan& scan) {
    constexpr uint32_t kPlaceholder = 0xFFFFFFFF;
    if (!scan.haveData) return false;
    if (scan.dataSize == kPlaceholder) return true;
    const bool riffPlaceholder = scan.riffSize == kPlaceholder || scan.riffSize == 0;
    return riffPlaceholder && scan.dataSize > MeasuredDataBytes(scan);
}

uint64_t MeasuredDataBytes(const WaveScan& scan) {
    const uint64_t held = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
    return std::min<uint64_t>(scan.dataSize, held);
}

uint64_t MeasuredFrames(const WaveScan& scan) {
    const uint16_t blockAlign = scan.format.blockAlign;
    return blockAlign ? MeasuredDataBytes(scan) / blockAlign : 0;
}

double MeasuredDuration(const WaveScan& scan) {
    const uint32_t byteRate = scan.format.byteRate;
    return byteRate ? static_cast<double>(MeasuredDataBytes(scan)) / static_cast<double>(byteRate) : 0.0;
}

AnalysisStatus ScanWaveFile(std::FILE* stream, WaveScan& scan) {
    return ScanWave(StreamByteSource(stream), StreamSize(stream), scan);
}

AnalysisStatus ScanWave(const ByteSource& source, int64_t end, WaveScan& scan) {
    scan.fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    ChunkCursor cursor(source, end);

    // The RIFF header is a chunk header; a size cut short reads as 0.
    char id[4];
    scan.detected = {};
    if (!cursor.ReadHeader(id, scan.riffSize)) return AnalysisStatus::HeaderUnreadable;
    if (!IdIs(id, "RIFF")) {
        size_t held;
        const unsigned char* first = cursor.Held(held);
        scan.detected = SniffFormat(first, std::min(held, kSniffBytes));
        return AnalysisStatus::NotRiff;
    }
    if (cursor.Read(reinterpret_cast<unsigned char*>(id), 4) != 4) return AnalysisStatus::FormUnreadable;
    if (!IdIs(id, "WAVE")) return AnalysisStatus::NotWave;

    scan.haveFormat = false;
    scan.haveData = false;
    scan.haveExtension = false;
    scan.dataSize = 0;
    scan.dataOffset = scan.formatOffset = 0;
    scan.formatSize = 0;
    scan.haveBext = scan.haveInfo = false;
    scan.cue = scan.labels = scan.sampler = scan.ixml = scan.axml = scan.peak = scan.md5 = ChunkSpan{};
    scan.chunks.clear();
    scan.chunkCount = 0;
    uint32_t size;
    for (uint64_t at = cursor.Tell(); cursor.ReadHeader(id, size); at = cursor.Tell()) {
        ChunkEntry entry{{id[0], id[1], id[2], id[3]}, {}, false, at, size};
        if (IdIs(id, "fmt ")) {
            scan.formatOffset = cursor.Tell();
            scan.formatSize = size;
            ReadFormatChunk(cursor, size, scan);
            scan.haveFormat = true;
        } else if (IdIs(id, "LIST") && size >= 4) {
            // Only the list type is read; the metadata readers take the rest.
            const uint64_t offset = cursor.Tell();
            char type[4];
            const size_t got = cursor.Read(reinterpret_cast<unsigned char*>(type), 4);
            if (got == 4 && IdIs(type, "INFO")) {
                scan.infoOffset = offset;
                scan.infoSize = size;
                scan.haveInfo = true;
            }
            if (got == 4 && IdIs(type, "adtl")) scan.labels = {offset, size, true};
            if (got == 4) {
                std::memcpy(entry.listType, type, 4);
                entry.haveListType = true;
            }
            cursor.Skip(PaddedChunkSize(size) - got);
        } else {
            if (IdIs(id, "bext")) {
                scan.bextOffset = cursor.Tell();
                scan.bextSize = size;
                scan.haveBext = true;
            }
            if (IdIs(id, "data")) {
                if (!scan.haveData) scan.dataOffset = cursor.Tell();
                scan.dataSize = size;
                scan.haveData = true;
            }
            if (ChunkSpan* span = MetadataSpan(scan, id)) *span = {cursor.Tell(), size, true};
            cursor.Skip(PaddedChunkSize(size));
        }
        ++scan.chunkCount;
        if (scan.listChunks && scan.chunks.size() < kMaxListedChunks) scan.chunks.push_back(entry);
    }
    return AnalysisStatus::Ok;
}

}  // namespace twr
