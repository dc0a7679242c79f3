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

    uint32_t U32(const unsigned char* b) const { return bigEndian ? BigBytesToU32(b) : BytesToU32(b); }

    // A chunk header: false when no whole identifier is left; a size cut
    // short by the end of the file is 0.
    bool ReadHeader(char id[4], uint32_t& size) {
        if (len - pos >= 8) {  // the usual case, straight from the buffer
            std::memcpy(id, buffer.get() + pos, 4);
            size = U32(buffer.get() + pos + 4);
            pos += 8;
            return true;
        }
        if (Read(reinterpret_cast<unsigned char*>(id), 4) != 4) return false;
        unsigned char b[4];
        size = Read(b, 4) == 4 ? U32(b) : 0;
        return true;
    }

    // A skip past the largest offset ends at it, never wraps back into the file.
    void Skip(uint64_t count) {
        if (count <= len - pos) {
            pos += static_cast<size_t>(count);
            return;
        }
        const uint64_t from = base + pos;
        base = count < UINT64_MAX - from ? from + count : UINT64_MAX;
        pos = len = 0;
    }

    // The walk goes on from a file offset of its own choosing (a stream's
    // walk after the samples).
    void MoveTo(uint64_t offset) {
        base = offset;
        pos = len = 0;
    }

    bool bigEndian = false;  // the sizes are RIFX's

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

// A big-endian file's sub-format GUID in the little-endian order. Its
// fields are stored most significant byte first; one writer instead stores
// the format code as the first 16-bit word and the third field as in a
// RIFF file, which is taken too when the rest is the standard tail.
void TurnGuid(unsigned char guid[16]) {
    static constexpr unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    static constexpr unsigned char kWordsTurned[6] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
    if (std::memcmp(guid + 2, kWordsTurned, 6) == 0 && std::memcmp(guid + 8, kTail, 8) == 0) {
        std::swap(guid[0], guid[1]);
        return;
    }
    std::reverse(guid, guid + 4);
    std::reverse(guid + 4, guid + 6);
    std::reverse(guid + 6, guid + 8);
}

// A field that does not lie whole inside the bytes read reads as 0, whether
// the file ended or the declared body was shorter than the record.
void ReadFormatChunk(ChunkCursor& cursor, uint32_t size, WaveScan& scan) {
    unsigned char body[kExtensibleBodySize] = {};
    size_t want = size < sizeof body ? size : sizeof body;
    size_t got = cursor.Read(body, want);
    // A big-endian body is put in the little-endian order field by field, so
    // that one reader takes both.
    if (cursor.bigEndian) {
        static constexpr struct { unsigned char at, bytes; } kFields[] = {
            {0, 2}, {2, 2}, {4, 4}, {8, 4}, {12, 2}, {14, 2}, {16, 2}, {18, 2}, {20, 4}};
        for (const auto& field : kFields) std::reverse(body + field.at, body + field.at + field.bytes);
        TurnGuid(body + 24);
    }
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

constexpr uint32_t kPlaceholder = 0xFFFFFFFF;

// The body of a ds64 chunk: three 64-bit sizes, the table's length, then
// entries of an identifier and a 64-bit size. Fields the body does not hold whole read as 0.
void ReadDs64Chunk(ChunkCursor& cursor, uint32_t size, WaveScan& scan, Ds64Table& table) {
    unsigned char body[28] = {};
    const size_t got = cursor.Read(body, std::min<size_t>(size, sizeof body));
    auto u64 = [&](size_t at) { return at + 8 <= got ? BytesToU64(body + at) : uint64_t{0}; };
    scan.ds64.riffSize = u64(0);
    scan.ds64.dataSize = u64(8);
    scan.ds64.sampleCount = u64(16);
    scan.ds64.tableLength = got == sizeof body ? BytesToU32(body + 24) : 0;
    // A body too short for its three sizes gives none: the fields keep theirs.
    scan.haveDs64 = got >= 24;
    uint64_t read = got;
    table.count = 0;
    for (uint32_t i = 0; i < scan.ds64.tableLength && table.count < kDs64TableEntries && read + 12 <= size; ++i) {
        unsigned char entry[12];
        if (cursor.Read(entry, sizeof entry) != sizeof entry) return;
        read += sizeof entry;
        std::memcpy(table.ids[table.count], entry, 4);
        table.sizes[table.count++] = BytesToU64(entry + 4);
    }
    cursor.Skip(PaddedChunkSize(size) - read);
}

}  // namespace

const char* ContainerName(Container container) {
    switch (container) {
        case Container::Rifx: return "RIFX";
        case Container::Rf64: return "RF64";
        case Container::Bw64: return "BW64";
        case Container::Riff: break;
    }
    return "RIFF";
}

bool HasStreamedSize(const WaveScan& scan) {
    if (!scan.haveData || scan.dataSizeFromDs64) return false;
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

namespace {

// The outer header: the container, its size and the form type.
AnalysisStatus ReadHead(ChunkCursor& cursor, WaveScan& scan) {
    // The RIFF header is a chunk header; a size cut short reads as 0.
    char id[4];
    scan.detected = {};
    scan.container = Container::Riff;
    scan.haveDs64 = scan.dataSizeFromDs64 = false;
    scan.ds64 = Ds64{};
    // The outer identifier tells the byte order before the size is read.
    if (cursor.Read(reinterpret_cast<unsigned char*>(id), 4) != 4) return AnalysisStatus::HeaderUnreadable;
    if (IdIs(id, "RIFX")) {
        scan.container = Container::Rifx;
    } else if (IdIs(id, "RF64")) {
        scan.container = Container::Rf64;
    } else if (IdIs(id, "BW64")) {
        scan.container = Container::Bw64;
    } else if (!IdIs(id, "RIFF")) {
        size_t held;
        const unsigned char* first = cursor.Held(held);
        scan.detected = SniffFormat(first, std::min(held, kSniffBytes));
        return AnalysisStatus::NotRiff;
    }
    cursor.bigEndian = scan.container == Container::Rifx;
    unsigned char sizeField[4] = {};
    const size_t sizeGot = cursor.Read(sizeField, 4);
    scan.riffSize = sizeGot == 4 ? cursor.U32(sizeField) : 0;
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
    return AnalysisStatus::Ok;
}

enum class WalkPart { Whole, UpToData, AfterData };

HeaderBody BodyKindOf(const WaveScan& scan, const ChunkSpan* span) {
    if (span == &scan.cue) return HeaderBody::Cue;
    if (span == &scan.sampler) return HeaderBody::Sampler;
    if (span == &scan.ixml) return HeaderBody::Ixml;
    if (span == &scan.axml) return HeaderBody::Axml;
    if (span == &scan.peak) return HeaderBody::Peak;
    return HeaderBody::Md5;
}

// The chunks from where the cursor stands: to the end of the file, or (UpToData)
// to the first byte of the first "data" chunk's body.
void WalkChunks(ChunkCursor& cursor, WaveScan& scan, WaveWalk& walk, WalkPart part) {
    const bool wide = scan.container == Container::Rf64 || scan.container == Container::Bw64;
    cursor.bigEndian = scan.container == Container::Rifx;
    Ds64Table& table = walk.table;
    auto tell = [&](HeaderBody kind, uint64_t offset, uint32_t size) {
        if (walk.hook) walk.hook->found(walk.hook->context, kind, offset, size);
    };
    // The 64-bit size of a chunk whose field holds the placeholder, where
    // the ds64 chunk gives one; else the field's.
    auto sizeOf = [&](const char chunk[4], uint32_t field) -> uint64_t {
        if (!wide || field != kPlaceholder || !scan.haveDs64) return field;
        for (size_t i = 0; i < table.count; ++i)
            if (IdIs(table.ids[i], chunk)) return table.sizes[i];
        return field;
    };
    // The metadata readers read little-endian fields only.
    const bool readMetadata = !cursor.bigEndian;
    char id[4];
    uint32_t size;
    for (uint64_t at = cursor.Tell(); cursor.ReadHeader(id, size); at = cursor.Tell()) {
        ChunkEntry entry{{id[0], id[1], id[2], id[3]}, {}, false, at, size};
        const bool late = part == WalkPart::AfterData && (IdIs(id, "fmt ") || IdIs(id, "data"));
        if (late) (IdIs(id, "data") ? walk.lateData : walk.lateFormat) = true;
        if (late && walk.samplesRead) {
            cursor.Skip(PaddedChunkSize(IdIs(id, "data") ? sizeOf(id, size) : size));
        } else if (wide && IdIs(id, "ds64") && !scan.haveDs64) {
            ReadDs64Chunk(cursor, size, scan, table);
            if (scan.haveDs64 && scan.riffSize == kPlaceholder) scan.riffSize = scan.ds64.riffSize;
        } else if (IdIs(id, "fmt ")) {
            scan.formatOffset = cursor.Tell();
            scan.formatSize = size;
            ReadFormatChunk(cursor, size, scan);
            scan.haveFormat = true;
        } else if (IdIs(id, "LIST") && size >= 4) {
            // Only the list type is read; the metadata readers take the rest.
            const uint64_t offset = cursor.Tell();
            char type[4];
            const size_t got = cursor.Read(reinterpret_cast<unsigned char*>(type), 4);
            if (got == 4 && IdIs(type, "INFO") && readMetadata) {
                scan.infoOffset = offset;
                scan.infoSize = size;
                scan.haveInfo = true;
                tell(HeaderBody::Info, offset, size);
            }
            if (got == 4 && IdIs(type, "adtl") && readMetadata) {
                scan.labels = {offset, size, true};
                tell(HeaderBody::Labels, offset, size);
            }
            if (got == 4) {
                std::memcpy(entry.listType, type, 4);
                entry.haveListType = true;
            }
            // (A table's size may be shorter than the type just read.)
            cursor.Skip(std::max<uint64_t>(PaddedChunkSize(sizeOf(id, size)), got) - got);
        } else {
            if (IdIs(id, "bext") && readMetadata) {
                scan.bextOffset = cursor.Tell();
                scan.bextSize = size;
                scan.haveBext = true;
                tell(HeaderBody::Bext, scan.bextOffset, size);
            }
            uint64_t body = sizeOf(id, size);
            const bool data = IdIs(id, "data");
            if (data) {
                if (!scan.haveData) scan.dataOffset = cursor.Tell();
                scan.dataSizeFromDs64 = wide && size == kPlaceholder && scan.haveDs64;
                if (scan.dataSizeFromDs64) body = scan.ds64.dataSize;
                scan.dataSize = body;
                scan.haveData = true;
            }
            if (ChunkSpan* span = readMetadata ? MetadataSpan(scan, id) : nullptr) {
                *span = {cursor.Tell(), size, true};
                tell(BodyKindOf(scan, span), span->offset, size);
            }
            if (data && part == WalkPart::UpToData) {
                const uint64_t padded = PaddedChunkSize(body);
                walk.atData = true;
                walk.resumeAt = padded < UINT64_MAX - scan.dataOffset ? scan.dataOffset + padded : UINT64_MAX;
                ++scan.chunkCount;
                if (scan.listChunks && scan.chunks.size() < kMaxListedChunks) scan.chunks.push_back(entry);
                return;
            }
            cursor.Skip(PaddedChunkSize(body));
        }
        ++scan.chunkCount;
        if (scan.listChunks && scan.chunks.size() < kMaxListedChunks) scan.chunks.push_back(entry);
    }
}

}  // namespace

AnalysisStatus ScanWave(const ByteSource& source, int64_t end, WaveScan& scan) {
    scan.fileSize = end > 0 ? static_cast<uint64_t>(end) : 0;
    ChunkCursor cursor(source, end);
    if (AnalysisStatus status = ReadHead(cursor, scan); status != AnalysisStatus::Ok) return status;
    WaveWalk walk;
    WalkChunks(cursor, scan, walk, WalkPart::Whole);
    return AnalysisStatus::Ok;
}

// A stream's end is not known: its blocks are those of a large file. (None
// is larger than the bytes a forward source keeps behind its reader, so the
// walk never asks for bytes it has dropped.)
constexpr int64_t kStreamEnd = INT64_MAX;

AnalysisStatus ScanWaveHead(const ByteSource& source, WaveScan& scan, WaveWalk& walk) {
    ChunkCursor cursor(source, kStreamEnd);
    walk.atData = walk.lateFormat = walk.lateData = false;
    walk.table.count = 0;
    if (AnalysisStatus status = ReadHead(cursor, scan); status != AnalysisStatus::Ok) return status;
    WalkChunks(cursor, scan, walk, WalkPart::UpToData);
    return AnalysisStatus::Ok;
}

void ScanWaveTail(const ByteSource& source, WaveScan& scan, WaveWalk& walk) {
    if (!walk.atData) return;
    ChunkCursor cursor(source, kStreamEnd);
    cursor.MoveTo(walk.resumeAt);
    WalkChunks(cursor, scan, walk, WalkPart::AfterData);
}

}  // namespace twr
