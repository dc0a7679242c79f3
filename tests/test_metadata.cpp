// The header's metadata: EXTENSIBLE facts, INFO tags and Broadcast WAV fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "byte_source.h"
#include "file_handle.h"
#include "header_metadata.h"
#include "test_support.h"
#include "wav_builder.h"
#include "wave_scan.h"

using namespace wavtest;

namespace {

// Writes the bytes to a stream, walks them and reads the metadata from that same stream, so each
// test runs the scan and the reader together. A failed walk is recorded with EXPECT, since the
// ASSERT macros return without a value and cannot be used in a function that returns one. The scan
// is copied out only when the caller passes a place for it.
twr::HeaderMetadata MetadataOf(const std::string& bytes, twr::WaveScan* scanOut = nullptr) {
    twr::FileHandle f(StreamOf(bytes));
    twr::WaveScan scan;
    // Set before the walk, which fills the chunk list only on request; without it m.chunks would
    // stay empty, though the chunks would still be counted.
    scan.listChunks = true;
    EXPECT_EQ(twr::ScanWaveFile(f.get(), scan), twr::AnalysisStatus::Ok);
    if (scanOut) *scanOut = scan;
    return twr::ReadHeaderMetadata(twr::StreamByteSource(f.get()), scan);
}

// Exactly n bytes whatever the length of s: the NULs are appended first, then the whole is cut, so
// a short text is filled up and a long one truncated. The fixed-width fields after it therefore
// keep their offsets.
std::string Padded(const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); }

// The fixed part of a "bext" body, or its first `keep` bytes, to imitate a chunk that ends early.
std::string BextBody(uint64_t timeReference, size_t keep = 602) {
    // The offsets that other cases cut at: description 0, originator 256, reference 288, date 320,
    // time 330, time reference 338, version 346. With the version the fields come to 348 bytes,
    // and zeros fill the body up to 602.
    std::string body = Padded("Take 3, live room", 256) + Padded("Tindrel Desk", 32) + Padded("REF-0042", 32) +
                       "2026-12-21" + "18:30:05" + LE(timeReference, 8) + LE16(1) + std::string(602 - 348, '\0');
    return body.substr(0, keep);
}

TEST(HeaderMetadata, ReadsInfoTagsBextAndTheExtensibleFacts) {
    // The length 6 is given because a string built from the literal alone would stop at the NUL
    // and lose it. INAM thus ends in a NUL that must not show in the value, while IART has none
    // and must still be read whole.
    const std::string info = "INFO" + Chunk("INAM", std::string("Chord\0", 6)) + Chunk("IART", "Ensemble") +
                             Chunk("ICMT", "caf\xE9 \xC3\xA9");  // a Latin-1 byte, then a UTF-8 one
    // Samples of 20 valid bits in a 24-bit container, so a reader that took the container size for
    // the valid bits would be caught. The mask 0x3F has bits 0 to 5 set, one speaker for each of
    // the six channels.
    const std::string fmt = ExtensibleFmtBody({.channels = 6, .bitsPerSample = 24}, FormatCodeGuid(1), 20, 0x3F);
    const std::string bytes = Riff(Chunk("fmt ", fmt) + Chunk("LIST", info) + Chunk("bext", BextBody(48000ull * 3600)) +
                                   Chunk("data", std::string(18, '\0')));
    const twr::HeaderMetadata m = MetadataOf(bytes);
    EXPECT_TRUE(m.extensible);
    EXPECT_EQ(m.subFormat, "PCM (uncompressed)");
    EXPECT_EQ(m.validBits, 20u);
    EXPECT_EQ(m.channelMask, 0x3Fu);
    EXPECT_EQ(m.speakers, (std::vector<std::string>{"FL", "FR", "FC", "LFE", "BL", "BR"}));
    ASSERT_EQ(m.info.size(), 3u);
    EXPECT_EQ(m.info[0].id, "INAM");
    EXPECT_EQ(m.info[0].value, "Chord");
    EXPECT_EQ(m.info[1].value, "Ensemble");
    // The lone E9 is followed by a space, not by a continuation byte, so it becomes U+FFFD (EF BF
    // BD); the well-formed C3 A9 after it stays as it is.
    EXPECT_EQ(m.info[2].value, "caf\xEF\xBF\xBD \xC3\xA9");
    ASSERT_TRUE(m.haveBext);
    EXPECT_EQ(m.bext.description, "Take 3, live room");
    EXPECT_EQ(m.bext.originator, "Tindrel Desk");
    EXPECT_EQ(m.bext.originatorReference, "REF-0042");
    EXPECT_EQ(m.bext.originationDate, "2026-12-21");
    EXPECT_EQ(m.bext.originationTime, "18:30:05");
    EXPECT_TRUE(m.bext.haveTimeReference);
    // One hour of samples at 48000 a second, 172800000, read back from the eight little-endian
    // bytes at 338.
    EXPECT_EQ(m.bext.timeReference, 48000ull * 3600);
}

// Each case supplies its own "fmt " chunk, as some need an extensible one; the loop adds only the
// RIFF header and a small "data" chunk.
TEST(HeaderMetadata, CasesAtTheEdges) {
    struct Case {
        const char* name;
        std::string chunks;
        // A failed ASSERT in one of these functions returns from that function alone, so the cases
        // after it still run.
        std::function<void(const twr::HeaderMetadata&)> expect;
    };
    const std::string fmt = Chunk("fmt ", FmtBody({}));
    const Case cases[] = {
        {"no metadata", fmt, [](const auto& m) {
             EXPECT_FALSE(m.extensible);
             EXPECT_TRUE(m.info.empty());
             EXPECT_FALSE(m.haveBext);
         }},
        {"a LIST that is not INFO", fmt + Chunk("LIST", "adtl" + Chunk("labl", "xxxx")),
         [](const auto& m) { EXPECT_TRUE(m.info.empty()); }},
        {"the last INFO list counts", fmt + Chunk("LIST", "INFO" + Chunk("INAM", "one")) + Chunk("LIST", "INFO" + Chunk("INAM", "two")),
         [](const auto& m) {
             // The second list replaces the first rather than adding to it, hence one tag and not
             // two.
             ASSERT_EQ(m.info.size(), 1u);
             EXPECT_EQ(m.info[0].value, "two");
         }},
        {"a tag declared past its list", fmt + Chunk("LIST", "INFO" + RawChunk("INAM", 1000, "short")),
         [](const auto& m) {
             // INAM declares 1000 bytes but its list ends after five: the value is what the list
             // holds, and the tag is kept rather than dropped.
             ASSERT_EQ(m.info.size(), 1u);
             EXPECT_EQ(m.info[0].value, "short");
         }},
        {"a bext cut before its time reference", fmt + Chunk("bext", BextBody(7, 280)), [](const auto& m) {
             // The 280 bytes hold the description (256) and 24 of the originator's 32. The name is
             // only 12 characters long, so it survives the cut; the reference at 288 and the time
             // reference at 338 are not there at all.
             ASSERT_TRUE(m.haveBext);
             EXPECT_EQ(m.bext.originator, "Tindrel Desk");
             EXPECT_EQ(m.bext.originatorReference, "");
             EXPECT_FALSE(m.bext.haveTimeReference);
         }},
        {"a sub-format GUID of no format code",
         Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 16}, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16), 16, 0x80000004u)),
         [](const auto& m) {
             // The first three groups of a GUID are stored little-endian, so the bytes 01 02 03 04
             // print as 04030201, 05 06 as 0605 and 07 08 as 0807; the last eight bytes print in
             // file order.
             EXPECT_EQ(m.subFormat, "{04030201-0605-0807-090A-0B0C0D0E0F10}");
             // 0x80000004 has bits 2 and 31 set. Bit 2 has a speaker name; bit 31 has none and is
             // reported by its number instead of being left out.
             EXPECT_EQ(m.speakers, (std::vector<std::string>{"FC", "bit 31"}));
         }},
        {"float and mu-law sub-formats by name", Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3))),
         [](const auto& m) { EXPECT_EQ(m.subFormat, "IEEE Float"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.expect(MetadataOf(Riff(c.chunks + Chunk("data", std::string(4, '\0')))));
    }
}

// A version 2 "bext": the fields of BextBody, the UMID, the five loudness
// fields (hundredths) and the coding history.
std::string BextV2(uint16_t version, const std::string& umid, const std::vector<int16_t>& levels,
                   const std::string& history) {
    // The cut at 346 drops the version that BextBody wrote, so that the given one takes its place.
    // The UMID then fills bytes 348 to 411 and the loudness fields begin at 412.
    std::string body = BextBody(5).substr(0, 346) + LE16(version) + Padded(umid, 64);
    // The cast keeps the two's complement bits, as the field is signed: -2305 is stored as 0xF6FF.
    for (int16_t l : levels) body += LE16(static_cast<uint16_t>(l));
    // Five levels end at 422; zeros fill the rest up to 602, where the coding history starts. With
    // fewer levels the fields left out are zeros, so the history does not move.
    return Padded(body, 602) + history;
}

// The declared count is separate from the points, so that a test can declare more than the chunk
// holds. Each point takes 24 bytes, and its position is written twice, as the second and as the
// sixth field.
std::string Cue(uint32_t declared, const std::vector<std::pair<uint32_t, uint32_t>>& points) {
    std::string body = LE32(declared);
    for (auto [id, position] : points) body += LE32(id) + LE32(position) + "data" + LE32(0) + LE32(0) + LE32(position);
    return body;
}

// The four bytes of a 32-bit float as the file stores them: 0.5 becomes the bits 0x3F000000,
// written little-endian. The copy through memcpy avoids reading a float through an integer
// pointer, which is undefined behaviour.
std::string Float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return LE32(bits);
}

// One file with every kind of chunk the reader knows apart from an INFO list, so that each is also
// shown to be found after the others.
TEST(HeaderMetadata, ReadsTheWholeHeader) {
    std::string umid;
    // Bytes 01 to 40 in hex, all different and none zero, so a UMID read from the wrong offset or
    // cut short would show at its start or its end.
    for (int i = 0; i < 64; ++i) umid += static_cast<char>(i + 1);
    const std::string history = "A=PCM,F=48000,W=24,M=stereo,T=desk\r\nA=PCM,F=48000,W=24,M=stereo,T=edit\r\n";
    // A "labl" and a "note" are a cue number and a text. An "ltxt" puts 20 bytes before its text:
    // cue number, sample length, purpose and four 16-bit fields.
    const std::string adtl = "adtl" + Chunk("labl", LE32(1) + std::string("Verse\0", 6)) +
                             Chunk("note", LE32(2) + std::string("retake", 6)) +  // no NUL
                             Chunk("ltxt", LE32(2) + LE32(4800) + "rgn " + LE16(0) + LE16(0) + LE16(0) + LE16(0) + "Chorus");
    // Nine 32-bit head fields, the eighth being the loop count, then six fields for each loop:
    // number, type, start, end, fraction and play count. The period 20833 is in nanoseconds, about
    // one sample at 48000 Hz.
    const std::string smpl = LE32(0x47) + LE32(7) + LE32(20833) + LE32(60) + LE32(0x80000000u) + LE32(25) + LE32(0) +
                             LE32(2) + LE32(0) + LE32(1) + LE32(0) + LE32(100) + LE32(900) + LE32(0) + LE32(0) +
                             LE32(2) + LE32(1) + LE32(1000) + LE32(2000) + LE32(0) + LE32(3);
    const std::string peak = LE32(1) + LE32(1700000000) + Float(0.5f) + LE32(12) + Float(-0.25f) + LE32(40);
    // The digest begins with a zero byte, so the length must be given: built from the literal
    // alone the string would be empty.
    const std::string md5("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF", 16);
    const std::string chunks[] = {
        Chunk("fmt ", FmtBody({.channels = 2})),
        Chunk("bext", BextV2(2, umid, {-2305, 740, -110, -1500, 0x7FFF}, history)),
        Chunk("iXML", std::string("<BWFXML><PROJECT>caf\xC3\xA9</PROJECT></BWFXML>\0\0", 43)),  // odd: a pad byte
        Chunk("axml", "<ebuCoreMain/>"),
        Chunk("cue ", Cue(2, {{1, 0}, {2, 4800}})),
        Chunk("LIST", adtl),
        Chunk("smpl", smpl),
        Chunk("PEAK", peak),
        Chunk("MD5 ", md5),
        Chunk("data", std::string(8, '\0')),
    };
    std::string all;
    std::vector<uint64_t> offsets;
    for (const std::string& c : chunks) {
        // A chunk's offset is that of its identifier, counted from the start of the file; the 12
        // bytes before the first are "RIFF", the size and "WAVE". "fmt " is thus at 12 and, being
        // 24 bytes long, puts "bext" at 36.
        offsets.push_back(12 + all.size());
        all += c;
    }
    const twr::HeaderMetadata m = MetadataOf(Riff(all));

    const twr::BroadcastFields& b = m.bext;
    ASSERT_TRUE(m.haveBext);
    EXPECT_EQ(b.description, "Take 3, live room");
    EXPECT_TRUE(b.haveVersion);
    EXPECT_EQ(b.version, 2u);
    // Two hex digits for each of the 64 bytes.
    EXPECT_EQ(b.umid.size(), 128u);
    EXPECT_TRUE(b.umid.starts_with("0102030405060708090a0b0c0d0e0f10")) << b.umid;
    EXPECT_TRUE(b.umid.ends_with("3d3e3f40")) << b.umid;
    ASSERT_TRUE(b.loudnessValue.have && b.loudnessRange.have && b.maxTruePeakLevel.have && b.maxMomentaryLoudness.have);
    // Levels are stored in hundredths: -2305 reads as -23.05.
    EXPECT_DOUBLE_EQ(b.loudnessValue.value, -23.05);
    EXPECT_DOUBLE_EQ(b.loudnessRange.value, 7.4);
    EXPECT_DOUBLE_EQ(b.maxTruePeakLevel.value, -1.1);
    EXPECT_DOUBLE_EQ(b.maxMomentaryLoudness.value, -15.0);
    EXPECT_FALSE(b.maxShortTermLoudness.have);  // 0x7FFF: not set
    EXPECT_EQ(b.codingHistory, history);
    EXPECT_FALSE(b.codingHistoryCut);

    EXPECT_EQ(m.chunkCount, 10u);
    ASSERT_EQ(m.chunks.size(), 10u);
    const char* ids[] = {"fmt ", "bext", "iXML", "axml", "cue ", "LIST", "smpl", "PEAK", "MD5 ", "data"};
    for (size_t i = 0; i < m.chunks.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(std::string(m.chunks[i].id, 4), ids[i]);
        EXPECT_EQ(m.chunks[i].offset, offsets[i]);
        // The listed size is the declared one, without the 8-byte chunk header and the pad byte.
        // For the iXML chunk that is 43 + 8 + 1 = 52 bytes in the file.
        EXPECT_EQ(m.chunks[i].size + 8 + m.chunks[i].size % 2, chunks[i].size());
        EXPECT_EQ(m.chunks[i].haveListType, i == 5);
    }
    EXPECT_EQ(std::string(m.chunks[5].listType, 4), "adtl");

    EXPECT_TRUE(m.ixml.have);
    // The size counts the two NULs at the end; the text stops before them, at 41 bytes.
    EXPECT_EQ(m.ixml.size, 43u);
    EXPECT_EQ(m.ixml.text, "<BWFXML><PROJECT>caf\xC3\xA9</PROJECT></BWFXML>");
    EXPECT_FALSE(m.ixml.cut);
    EXPECT_EQ(m.axml.text, "<ebuCoreMain/>");

    EXPECT_TRUE(m.haveCue);
    EXPECT_EQ(m.cueCount, 2u);
    ASSERT_EQ(m.cuePoints.size(), 2u);
    EXPECT_EQ(m.cuePoints[1].id, 2u);
    EXPECT_EQ(m.cuePoints[1].position, 4800u);
    EXPECT_EQ(m.cuePoints[1].chunk, "data");
    EXPECT_EQ(m.cuePoints[1].sampleOffset, 4800u);
    // The three kinds of label share one list, in file order.
    ASSERT_EQ(m.labels.size(), 3u);
    EXPECT_EQ(m.labels[0].type, "labl");
    EXPECT_EQ(m.labels[0].cueId, 1u);
    EXPECT_EQ(m.labels[0].text, "Verse");
    EXPECT_EQ(m.labels[1].type, "note");
    EXPECT_EQ(m.labels[1].text, "retake");
    EXPECT_EQ(m.labels[2].type, "ltxt");
    EXPECT_TRUE(m.labels[2].haveLength);
    EXPECT_EQ(m.labels[2].sampleLength, 4800u);
    EXPECT_EQ(m.labels[2].purpose, "rgn ");
    EXPECT_EQ(m.labels[2].text, "Chorus");

    ASSERT_TRUE(m.haveSampler);
    EXPECT_EQ(m.sampler.manufacturer, 0x47u);
    EXPECT_EQ(m.sampler.samplePeriod, 20833u);
    EXPECT_EQ(m.sampler.unityNote, 60u);
    EXPECT_EQ(m.sampler.pitchFraction, 0x80000000u);
    EXPECT_EQ(m.sampler.smpteFormat, 25u);
    EXPECT_EQ(m.sampler.loopCount, 2u);
    ASSERT_EQ(m.sampler.loops.size(), 2u);
    EXPECT_EQ(m.sampler.loops[0].start, 100u);
    EXPECT_EQ(m.sampler.loops[0].end, 900u);
    EXPECT_EQ(m.sampler.loops[1].cueId, 2u);
    EXPECT_EQ(m.sampler.loops[1].type, 1u);
    EXPECT_EQ(m.sampler.loops[1].playCount, 3u);

    ASSERT_TRUE(m.havePeak);
    EXPECT_EQ(m.peak.version, 1u);
    EXPECT_EQ(m.peak.timeStamp, 1700000000u);
    ASSERT_EQ(m.peak.channels.size(), 2u);
    // Exact comparison is right here: 0.5 and -0.25 have exact binary forms.
    EXPECT_EQ(m.peak.channels[0].value, 0.5f);
    EXPECT_EQ(m.peak.channels[1].value, -0.25f);
    EXPECT_EQ(m.peak.channels[1].position, 40u);

    EXPECT_EQ(m.md5, "00112233445566778899aabbccddeeff");
}

// Every size read as declared, bounded by its chunk and by the file: past the
// end, odd with its pad byte, nested, texts without their NUL.
TEST(HeaderMetadata, ChunksAtTheEdges) {
    struct Case {
        const char* name;
        std::string chunks;  // after "fmt ", before "data"
        std::function<void(const twr::HeaderMetadata&)> expect;
        // Needed by the cases whose chunk declares more than the file holds: a "data" chunk after
        // it would lie inside the declared size and be read as part of its text.
        bool last = false;   // the file ends in them: no "data" follows
    };
    const Case cases[] = {
        {"bext version 1: a UMID, no loudness", Chunk("bext", BextV2(1, "\x0A\x0B", {-2300, 500}, "")),
         [](const auto& m) {
             // The version decides what is read: two levels are in the bytes, but loudness fields
             // only count from version 2 on, and the UMID from version 1.
             EXPECT_EQ(m.bext.version, 1u);
             EXPECT_TRUE(m.bext.umid.starts_with("0a0b0000")) << m.bext.umid;
             EXPECT_FALSE(m.bext.loudnessValue.have);
             EXPECT_EQ(m.bext.codingHistory, "");
         }},
        {"bext version 0: no UMID", Chunk("bext", BextV2(0, "\x0A\x0B", {}, "")),
         [](const auto& m) { EXPECT_EQ(m.bext.umid, ""); }},
        {"bext version 2 cut inside its loudness", Chunk("bext", BextV2(2, "", {-2300, 500}, "").substr(0, 415)),
         [](const auto& m) {
             // The cut at 415 leaves bytes 412 and 413, the whole of the first level, and one byte
             // of the second.
             EXPECT_TRUE(m.bext.loudnessValue.have);
             EXPECT_FALSE(m.bext.loudnessRange.have);  // one byte of it only
             EXPECT_EQ(m.bext.umid, "");               // all zeros
         }},
        {"a coding history declared past the end", RawChunk("bext", 5000, BextV2(1, "", {}, "A=PCM,F=44100")),
         [](const auto& m) {
             // What the file holds of the history is kept, and the flag tells that more was
             // declared.
             EXPECT_EQ(m.bext.codingHistory, "A=PCM,F=44100");
             EXPECT_TRUE(m.bext.codingHistoryCut);
         },
         true},
        {"an iXML without its NUL, declared past the end", RawChunk("iXML", 100000, "<BWFXML>\xFF"),
         [](const auto& m) {
             EXPECT_EQ(m.ixml.size, 100000u);
             EXPECT_EQ(m.ixml.text, "<BWFXML>\xEF\xBF\xBD");  // valid UTF-8 whatever the bytes
             EXPECT_TRUE(m.ixml.cut);
             EXPECT_EQ(m.chunks.size(), 2u);  // "fmt ", then the walk ends in it
         },
         true},
        {"an odd axml and its pad byte, then the cue", Chunk("axml", "<a/>x") + Chunk("cue ", Cue(1, {{7, 9}})),
         [](const auto& m) {
             EXPECT_EQ(m.axml.text, "<a/>x");
             ASSERT_EQ(m.cuePoints.size(), 1u);
             EXPECT_EQ(m.cuePoints[0].id, 7u);
             ASSERT_EQ(m.chunks.size(), 4u);
             EXPECT_EQ(std::string(m.chunks[2].id, 4), "cue ");
             // The "fmt " chunk takes 24 bytes and the axml 8 + 5 + 1 pad byte, so the cue starts
             // at 50. A walk that missed the pad byte would look for it at 49 and lose its place.
             EXPECT_EQ(m.chunks[2].offset, 12u + 24 + 8 + 6);
         }},
        {"cue points declared beyond those held", Chunk("cue ", Cue(1000, {{1, 5}}) + "part"),
         [](const auto& m) {
             // The declared count is reported as it stands, but only whole 24-byte points are
             // read; the four bytes "part" make none.
             EXPECT_EQ(m.cueCount, 1000u);
             EXPECT_EQ(m.cuePoints.size(), 1u);
         }},
        {"a cue chunk of two bytes", Chunk("cue ", "\x01\x00"), [](const auto& m) {
             // The chunk is too short for its 32-bit count: it is reported as present, with a
             // count of zero.
             EXPECT_TRUE(m.haveCue);
             EXPECT_EQ(m.cueCount, 0u);
             EXPECT_TRUE(m.cuePoints.empty());
         }},
        {"labels: one past its list, one too short, a nested list skipped",
         Chunk("LIST", "adtl" + Chunk("labl", LE32(1)) + Chunk("LIST", "adtl" + Chunk("labl", LE32(9) + "inner")) +
                           Chunk("labl", "\x02") + RawChunk("labl", 1000, LE32(3) + "cut")),
         [](const auto& m) {
             // The label of one byte has no room for its cue number and is dropped, and the 9 in
             // the nested list is not looked for. A bare cue number is enough for a label, with an
             // empty text.
             ASSERT_EQ(m.labels.size(), 2u);
             EXPECT_EQ(m.labels[0].cueId, 1u);
             EXPECT_EQ(m.labels[0].text, "");
             EXPECT_EQ(m.labels[1].cueId, 3u);
             EXPECT_EQ(m.labels[1].text, "cut");
         }},
        {"the last adtl list counts", Chunk("LIST", "adtl" + Chunk("labl", LE32(1) + "a")) +
                                          Chunk("LIST", "adtl" + Chunk("labl", LE32(2) + "b")),
         [](const auto& m) {
             ASSERT_EQ(m.labels.size(), 1u);
             EXPECT_EQ(m.labels[0].text, "b");
         }},
        {"smpl loops declared beyond those held, and a head cut short",
         Chunk("smpl", std::string(28, '\0') + LE32(5) + LE32(0) + LE32(1) + LE32(0) + LE32(10) + LE32(20) + LE32(0) +
                           LE32(0) + "xx"),
         [](const auto& m) {
             // The 28 zero bytes are the seven fields before the loop count. One loop of 24 bytes
             // follows the head, and the "xx" after it is too little for a second.
             EXPECT_EQ(m.sampler.loopCount, 5u);
             ASSERT_EQ(m.sampler.loops.size(), 1u);
             EXPECT_EQ(m.sampler.loops[0].end, 20u);
         }},
        {"a smpl of its head's first field", Chunk("smpl", LE32(0x47)), [](const auto& m) {
             EXPECT_TRUE(m.haveSampler);
             EXPECT_EQ(m.sampler.manufacturer, 0x47u);
             EXPECT_TRUE(m.sampler.loops.empty());
         }},
        {"a PEAK with a NaN and half an entry", Chunk("PEAK", LE32(1) + LE32(0) + Float(NAN) + LE32(1) + "half"),
         [](const auto& m) {
             // The first 8 bytes are version and time stamp, and an entry takes 8 more, so "half"
             // is not counted. The NaN is passed on as read, and tested with isnan because it
             // equals nothing, itself included.
             ASSERT_EQ(m.peak.channels.size(), 1u);
             EXPECT_TRUE(std::isnan(m.peak.channels[0].value));
         }},
        {"an MD5 chunk cut short", Chunk("MD5 ", "12345678"), [](const auto& m) { EXPECT_EQ(m.md5, ""); }},
        {"identifiers of any bytes", Chunk(std::string("\x00\xE9x\x7F", 4), "") + Chunk("LIST", "ab"),
         [](const auto& m) {
             ASSERT_EQ(m.chunks.size(), 4u);
             // Identifiers are converted byte by byte, unlike the texts: E9 becomes its Latin-1
             // character (C3 A9), and the NUL is kept instead of ending the text. Hence four bytes
             // in and five out.
             EXPECT_EQ(twr::IdentifierText(m.chunks[1].id), std::string("\0\xC3\xA9x\x7F", 5));
             EXPECT_FALSE(m.chunks[2].haveListType);  // a LIST too short for its type
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.expect(MetadataOf(Riff(Chunk("fmt ", FmtBody({})) + c.chunks +
                                 (c.last ? "" : Chunk("data", std::string(4, '\0'))))));
    }
}

// A hostile file cannot make what is kept grow with what it declares or holds.
TEST(HeaderMetadata, KeepsNoMoreThanItsCaps) {
    // The "fmt " chunk and these fill the chunk list, so the cue, LIST, iXML and axml chunks after
    // them are never listed. They must still be read, which the checks below depend on.
    std::string many;
    for (size_t i = 0; i < twr::kMaxListedChunks + 100; ++i) many += Chunk("junk", "");
    std::string points;
    for (uint32_t i = 0; i < twr::kMaxCuePoints + 10; ++i) points += LE32(i) + LE32(i) + "data" + std::string(12, '\0');
    std::string labels = "adtl";
    for (uint32_t i = 0; i < twr::kMaxCuePoints + 10; ++i) labels += Chunk("labl", LE32(i) + "x");
    const std::string bytes = Riff(Chunk("fmt ", FmtBody({})) + many + Chunk("cue ", LE32(0xFFFFFFFFu) + points) +
                                   Chunk("LIST", labels) + Chunk("iXML", std::string(twr::kMaxXmlText + 1000, 'x')) +
                                   RawChunk("axml", 0xFFFFFFF0u, "<a/>"));
    twr::WaveScan scan;
    const twr::HeaderMetadata m = MetadataOf(bytes, &scan);
    EXPECT_EQ(m.chunks.size(), twr::kMaxListedChunks);
    // The count goes on past the cap: the junk chunks and five others, "fmt ", "cue ", "LIST",
    // "iXML" and "axml".
    EXPECT_EQ(m.chunkCount, twr::kMaxListedChunks + 100 + 5);
    EXPECT_EQ(m.cueCount, 0xFFFFFFFFu);
    EXPECT_EQ(m.cuePoints.size(), twr::kMaxCuePoints);
    // Labels have the same cap as cue points.
    EXPECT_EQ(m.labels.size(), twr::kMaxCuePoints);
    EXPECT_EQ(m.ixml.text.size(), twr::kMaxXmlText);
    EXPECT_TRUE(m.ixml.cut);
    EXPECT_EQ(m.axml.text, "<a/>");
    // The declared size is reported although the file holds four bytes of it; nothing may be
    // allocated by that figure.
    EXPECT_EQ(m.axml.size, 0xFFFFFFF0u);

    // The report's walk lists nothing.
    twr::FileHandle f(StreamOf(bytes));
    // listChunks is left at its default, so the count must come out the same without the list.
    twr::WaveScan plain;
    ASSERT_EQ(twr::ScanWaveFile(f.get(), plain), twr::AnalysisStatus::Ok);
    EXPECT_TRUE(plain.chunks.empty());
    EXPECT_EQ(plain.chunkCount, m.chunkCount);
}

TEST(TextAsUtf8, KeepsWellFormedSequencesAndReplacesTheRest) {
    // An ill-formed sequence gives one replacement for the longest part that could still have
    // begun a character. E2 82 is such a beginning, so one; after ED only 80 to 9F may follow, so
    // ED, A0 and 80 are replaced one by one, and likewise the four bytes from F4 90. A NUL ends
    // the text.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {std::string("stop\0here", 9), "stop"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xE2\x82", "\xEF\xBF\xBD"},                            // cut short: one replacement
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(twr::TextAsUtf8(reinterpret_cast<const unsigned char*>(in.data()), in.size()), out) << in;
}

}  // namespace
