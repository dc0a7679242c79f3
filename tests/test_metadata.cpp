// The header's metadata: EXTENSIBLE facts, INFO tags and Broadcast WAV fields.
#include <gtest/gtest.h>

#include <functional>

#include "byte_source.h"
#include "file_handle.h"
#include "header_metadata.h"
#include "test_support.h"
#include "wav_builder.h"
#include "wave_scan.h"

using namespace wavtest;

namespace {

twr::HeaderMetadata MetadataOf(const std::string& bytes, twr::WaveScan* scanOut = nullptr) {
    twr::FileHandle f(StreamOf(bytes));
    twr::WaveScan scan;
    scan.listChunks = true;
    EXPECT_EQ(twr::ScanWaveFile(f.get(), scan), twr::AnalysisStatus::Ok);
    if (scanOut) *scanOut = scan;
    return twr::ReadHeaderMetadata(twr::StreamByteSource(f.get()), scan);
}

std::string Padded(const std::string& s, size_t n) { return (s + std::string(n, '\0')).substr(0, n); }

std::string BextBody(uint64_t timeReference, size_t keep = 602) {
    std::string body = Padded("Take 3, live room", 256) + Padded("Tindrel Desk", 32) + Padded("REF-0042", 32) +
                       "2026-12-21" + "18:30:05" + LE(timeReference, 8) + LE16(1) + std::string(602 - 348, '\0');
    return body.substr(0, keep);
}

TEST(HeaderMetadata, ReadsInfoTagsBextAndTheExtensibleFacts) {
    const std::string info = "INFO" + Chunk("INAM", std::string("Chord\0", 6)) + Chunk("IART", "Ensemble") +
                             Chunk("ICMT", "caf\xE9 \xC3\xA9");  // a Latin-1 byte, then a UTF-8 one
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
    EXPECT_EQ(m.info[2].value, "caf\xEF\xBF\xBD \xC3\xA9");
    ASSERT_TRUE(m.haveBext);
    EXPECT_EQ(m.bext.description, "Take 3, live room");
    EXPECT_EQ(m.bext.originator, "Tindrel Desk");
    EXPECT_EQ(m.bext.originatorReference, "REF-0042");
    EXPECT_EQ(m.bext.originationDate, "2026-12-21");
    EXPECT_EQ(m.bext.originationTime, "18:30:05");
    EXPECT_TRUE(m.bext.haveTimeReference);
    EXPECT_EQ(m.bext.timeReference, 48000ull * 3600);
}

TEST(HeaderMetadata, CasesAtTheEdges) {
    struct Case {
        const char* name;
        std::string chunks;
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
             ASSERT_EQ(m.info.size(), 1u);
             EXPECT_EQ(m.info[0].value, "two");
         }},
        {"a tag declared past its list", fmt + Chunk("LIST", "INFO" + RawChunk("INAM", 1000, "short")),
         [](const auto& m) {
             ASSERT_EQ(m.info.size(), 1u);
             EXPECT_EQ(m.info[0].value, "short");
         }},
        {"a bext cut before its time reference", fmt + Chunk("bext", BextBody(7, 280)), [](const auto& m) {
             ASSERT_TRUE(m.haveBext);
             EXPECT_EQ(m.bext.originator, "Tindrel Desk");
             EXPECT_EQ(m.bext.originatorReference, "");
             EXPECT_FALSE(m.bext.haveTimeReference);
         }},
        {"a sub-format GUID of no format code",
         Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 16}, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16), 16, 0x80000004u)),
         [](const auto& m) {
             EXPECT_EQ(m.subFormat, "{04030201-0605-0807-090A-0B0C0D0E0F10}");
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

TEST(TextAsUtf8, KeepsWellFormedSequencesAndReplacesTheRest) {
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
