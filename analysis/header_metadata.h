// Facts of a wave file's header that the report does not show: the
// EXTENSIBLE format's sub-format, valid bits and speakers, the "LIST"/"INFO"
// tags, the Broadcast WAV ("bext") fields, the list of chunks, the "iXML" and
// "axml" texts, cue points and their labels, the sampler's loops, "PEAK" and
// the stored MD5 digest. Text comes out as UTF-8.
//
// Each body is read once, from where the scan found it, and what is kept is
// capped whatever a chunk declares: the caps below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "wave_scan.h"

namespace twr {

struct InfoTag {
    std::string id;     // "INAM", "IART", ... as stored
    std::string value;  // up to its first NUL
};

// Caps on what is kept of a file's header.
constexpr size_t kMaxXmlText = 256 * 1024;        // bytes of each of iXML and axml
constexpr size_t kMaxCodingHistory = 64 * 1024;   // bytes of bext's coding history
constexpr size_t kMaxCuePoints = 1024;            // cue points, and labels
constexpr size_t kMaxSampleLoops = 1024;
constexpr size_t kMaxPeakChannels = 1024;
constexpr size_t kMaxLabelListBytes = 1 << 20;    // of the "adtl" list read

struct BroadcastFields {
    std::string description, originator, originatorReference, originationDate, originationTime;
    uint64_t timeReference = 0;  // samples since midnight
    bool haveTimeReference = false;
    bool haveVersion = false;
    unsigned version = 0;
    std::string umid;  // of version 1 and later: the 64 bytes in hex, empty when all are 0
    // Of version 2 and later, in LU or dB (stored in hundredths); absent when
    // the body ends before them or the field holds 0x7FFF (not set).
    struct Level {
        bool have = false;
        double value = 0;
    };
    Level loudnessValue, loudnessRange, maxTruePeakLevel, maxMomentaryLoudness, maxShortTermLoudness;
    std::string codingHistory;
    bool codingHistoryCut = false;  // longer than kMaxCodingHistory
};

// The text of an "iXML" or "axml" chunk, up to its first NUL.
struct XmlText {
    bool have = false;
    uint32_t size = 0;  // declared
    std::string text;
    bool cut = false;   // the body was longer than kMaxXmlText, or ended before its declared size
};

struct CuePoint {
    uint32_t id = 0, position = 0, chunkStart = 0, blockStart = 0, sampleOffset = 0;
    std::string chunk;  // the data chunk's identifier, "data" as a rule
};

// A "labl", "note" or "ltxt" of the "adtl" list.
struct CueLabel {
    std::string type;
    uint32_t cueId = 0;
    std::string text;
    bool haveLength = false;  // of "ltxt": its sample length and purpose
    uint32_t sampleLength = 0;
    std::string purpose;
};

struct SampleLoop {
    uint32_t cueId = 0, type = 0, start = 0, end = 0, fraction = 0, playCount = 0;
};

struct SamplerFields {
    uint32_t manufacturer = 0, product = 0, samplePeriod = 0, unityNote = 0, pitchFraction = 0, smpteFormat = 0,
             smpteOffset = 0, loopCount = 0;  // loopCount as declared
    std::vector<SampleLoop> loops;             // those in the body, at most kMaxSampleLoops
};

// A record's 32-bit words in the order the chunk holds them, with the names the
// machine forms give them: the reader and the JSON writer walk the same list.
template <typename Record>
struct WordField {
    const char* name;
    uint32_t Record::*member;
};
inline constexpr WordField<SampleLoop> kSampleLoopWords[] = {
    {"cueId", &SampleLoop::cueId}, {"type", &SampleLoop::type},         {"start", &SampleLoop::start},
    {"end", &SampleLoop::end},     {"fraction", &SampleLoop::fraction}, {"playCount", &SampleLoop::playCount}};
// The first eight words of the head (the ninth, the size of the
// sampler-specific data, is not kept).
inline constexpr WordField<SamplerFields> kSamplerHeadWords[] = {
    {"manufacturer", &SamplerFields::manufacturer}, {"product", &SamplerFields::product},
    {"samplePeriod", &SamplerFields::samplePeriod}, {"unityNote", &SamplerFields::unityNote},
    {"pitchFraction", &SamplerFields::pitchFraction}, {"smpteFormat", &SamplerFields::smpteFormat},
    {"smpteOffset", &SamplerFields::smpteOffset},   {"loopCount", &SamplerFields::loopCount}};

struct PeakEntry {
    float value = 0;
    uint32_t position = 0;
};

struct PeakFields {
    uint32_t version = 0, timeStamp = 0;
    std::vector<PeakEntry> channels;  // at most kMaxPeakChannels
};

struct HeaderMetadata {
    bool extensible = false;   // the last format chunk has a whole EXTENSIBLE extension
    std::string subFormat;     // its name, or its GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    unsigned validBits = 0;
    uint32_t channelMask = 0;
    std::vector<std::string> speakers;  // the mask's speakers, lowest bit first
    std::vector<InfoTag> info;
    bool haveBext = false;
    BroadcastFields bext;
    std::vector<ChunkEntry> chunks;  // as the scan listed them
    uint64_t chunkCount = 0;
    XmlText ixml, axml;
    bool haveCue = false;
    uint32_t cueCount = 0;            // as declared
    std::vector<CuePoint> cuePoints;  // at most kMaxCuePoints
    std::vector<CueLabel> labels;     // at most kMaxCuePoints
    bool haveSampler = false;
    SamplerFields sampler;
    bool havePeak = false;
    PeakFields peak;
    std::string md5;  // the "MD5 " chunk's 16 bytes in hex; empty without a whole one
};

// Reads the metadata the scan found from source (the file it walked).
HeaderMetadata ReadHeaderMetadata(const ByteSource& source, const WaveScan& scan);

// The most bytes of a body of that kind ReadHeaderMetadata reads, from its start.
size_t HeaderBodyBytes(HeaderBody kind);

// The speakers of a channel mask ("FL", "FR", "FC", "LFE", ...); a bit of no
// speaker is "bit N".
std::vector<std::string> SpeakerNames(uint32_t channelMask);

// The sub-format GUID by the name of its format code (as the report names
// format codes) when it is one of the standard ones, else the GUID itself.
std::string SubFormatName(const WaveFormatExtension& ext);

// Text of the file as UTF-8: up to the first NUL, each byte that is not part
// of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string TextAsUtf8(const unsigned char* bytes, size_t size);

// A chunk identifier as UTF-8, each byte one character of Latin-1: nothing
// is lost, and a NUL or a control byte stays itself (JSON escapes it).
std::string IdentifierText(const char id[4]);

// Bytes as lowercase hex digits.
std::string HexText(const unsigned char* bytes, size_t size);

}  // namespace twr
