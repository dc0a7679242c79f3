// The walk over a wave file's header and top-level chunks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "analysis_status.h"
#include "byte_source.h"
#include "format_extension.h"
#include "format_sniff.h"
#include "wave_format.h"

namespace twr {

// Where a chunk's body lies: its file offset and declared size.
struct ChunkSpan {
    uint64_t offset = 0;
    uint32_t size = 0;
    bool found = false;
};

// One top-level chunk as the walk met it.
struct ChunkEntry {
    char id[4];
    char listType[4];      // of a "LIST" whose type lies in the file
    bool haveListType;
    uint64_t offset;       // of its header (the identifier)
    uint32_t size;         // as declared
};

// The most chunks a walk lists: a file of millions of empty chunks keeps
// its memory to this (the count goes on).
constexpr size_t kMaxListedChunks = 4096;

// The form of the file's outer chunk. RIFF is the only one the text report
// reads; RIFX stores every integer (sizes, format fields, samples) most
// significant byte first; RF64 and BW64 hold sizes over 4 GiB in a "ds64"
// chunk, their 32-bit fields then 0xFFFFFFFF.
enum class Container { Riff, Rifx, Rf64, Bw64 };
const char* ContainerName(Container container);  // "RIFF", "RIFX", "RF64", "BW64"

// The first chunk of an RF64 or BW64 file.
struct Ds64 {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    uint64_t sampleCount = 0;  // frames, as stored
    uint32_t tableLength = 0;  // entries of the table of other chunks' sizes, as stored
};

// What one walk over the file's header and chunks learns.
struct WaveScan {
    uint64_t fileSize = 0;  // 64-bit so that files of 2 GiB and more measure true
    // As stored, never corrected; in an RF64 or BW64 file whose field holds
    // 0xFFFFFFFF, the ds64 chunk's.
    uint64_t riffSize = 0;
    WaveFormat format;      // the last "fmt " chunk seen; meaningful only with haveFormat
    // Body size of the last "data" chunk seen; in an RF64 or BW64 file whose
    // field holds 0xFFFFFFFF, the ds64 chunk's (dataSizeFromDs64).
    uint64_t dataSize = 0;
    Container container = Container::Riff;
    Ds64 ds64;
    bool haveDs64 = false;
    bool dataSizeFromDs64 = false;
    bool haveFormat = false;
    bool haveData = false;
    // File offset of the first "data" chunk's body: its samples are the ones
    // measured, while dataSize is the last one's.
    uint64_t dataOffset = 0;
    // File offset and declared size of the last "fmt " chunk's body.
    uint64_t formatOffset = 0;
    uint32_t formatSize = 0;
    // The last "fmt " chunk's EXTENSIBLE extension, when it has a whole one.
    WaveFormatExtension extension;
    bool haveExtension = false;
    // File offsets and declared sizes of the bodies of the last "bext" chunk
    // and of the last "LIST" chunk of list type "INFO" (its type included).
    uint64_t bextOffset = 0, infoOffset = 0;
    uint32_t bextSize = 0, infoSize = 0;
    bool haveBext = false, haveInfo = false;
    // Of a file that is not RIFF (NotRiff): what its first bytes say it is.
    SniffedFormat detected;
    // The last of each metadata chunk: "cue ", a "LIST" of type "adtl" (its
    // type included), "smpl", "iXML", "axml", "PEAK" and "MD5 ".
    ChunkSpan cue, labels, sampler, ixml, axml, peak, md5;
    // Set before the walk to have it list every chunk (as the JSON form
    // does; the report does not, and so allocates nothing for it).
    bool listChunks = false;
    std::vector<ChunkEntry> chunks;  // in file order, at most kMaxListedChunks
    uint64_t chunkCount = 0;         // every top-level chunk walked
};

// Whether the data chunk's size is a stream's placeholder, written before
// the end was known: 0xFFFFFFFF, or any size that runs past the end of a file
// whose RIFF size is a placeholder too (0xFFFFFFFF or 0). The samples are
// then the bytes up to the end of the file. A data chunk of size 0 is taken
// at its word, streamed or not: it holds nothing, and the walk reads on.
// A size the ds64 chunk gives is never a placeholder.
bool HasStreamedSize(const WaveScan& scan);
// The bytes of the data chunk the file holds (its size, or less where the
// file ends first), the whole frames among them, and their seconds at the
// byte rate (0 when the byte rate is 0): what the quality figures and the
// loudness measure, where the report counts the declared size.
uint64_t MeasuredDataBytes(const WaveScan& scan);
uint64_t MeasuredFrames(const WaveScan& scan);
double MeasuredDuration(const WaveScan& scan);

// Checks the RIFF/WAVE header (or RIFX, RF64, BW64: scan.container says
// which) of the file read through source, whose size is fileSize bytes
// (negative when unknown: then the walk ends where the reads do), and walks
// every chunk to the end of the file. Later "fmt " and "data" chunks replace
// earlier ones. A chunk whose size field holds 0xFFFFFFFF in an RF64 or BW64
// file takes its size from the ds64 chunk (data) or its table (any other;
// without an entry it runs to the end of the file). Returns Ok or one of the
// four header statuses: NotRiff for none of the four identifiers.
AnalysisStatus ScanWave(const ByteSource& source, int64_t fileSize, WaveScan& scan);
// The same over an open stream, which it measures; the caller closes it.
AnalysisStatus ScanWaveFile(std::FILE* stream, WaveScan& scan);

// The metadata bodies the header reader takes (ReadHeaderMetadata), as the
// walk meets them: a stream read once keeps them as they go by.
enum class HeaderBody { Info, Labels, Bext, Cue, Sampler, Ixml, Axml, Peak, Md5 };
struct BodyHook {
    void* context;
    void (*found)(void* context, HeaderBody kind, uint64_t offset, uint32_t size);
};

// The entries of a ds64 table that the walk keeps; a longer table's others
// are skipped, and their chunks keep their 32-bit sizes.
constexpr size_t kDs64TableEntries = 16;
struct Ds64Table {
    char ids[kDs64TableEntries][4];
    uint64_t sizes[kDs64TableEntries];
    size_t count = 0;
};

// A walk taken in two parts around the samples, for a source read once and
// forward (a pipe): ScanWaveHead reads the header and the chunks up to the
// first "data" chunk's body, ScanWaveTail the chunks after that body, to the
// end. Between the two the samples are read. The scan's fileSize is left to
// the caller, who counts the bytes; the sizes read are those of ScanWave.
struct WaveWalk {
    const BodyHook* hook = nullptr;  // told of each metadata body, when given
    Ds64Table table;
    bool atData = false;     // the head stopped at a data chunk's body
    uint64_t resumeAt = 0;   // the offset after that body and its pad byte
    // Set before the tail: the samples were read between the parts.
    bool samplesRead = true;
    // The tail met a "fmt " or a "data" chunk: in a file it would change the
    // samples measured, which a stream cannot read again. Where the samples
    // were read, the tail passes over it without taking it.
    bool lateFormat = false, lateData = false;
};
AnalysisStatus ScanWaveHead(const ByteSource& source, WaveScan& scan, WaveWalk& walk);
void ScanWaveTail(const ByteSource& source, WaveScan& scan, WaveWalk& walk);

}  // namespace twr
