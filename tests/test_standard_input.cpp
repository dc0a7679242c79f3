// Standard input ("-") and pipes as an input: a stream read once, forward,
// whose figures are those of the same bytes read as a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cli_shell.h"
#include "quality_run.h"
#include "stream_source.h"
#include "test_support.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

std::string BE(uint64_t v, int bytes) {
    std::string out = LE(v, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

Format Pcm(unsigned channels, unsigned bits, uint16_t code = 1) {
    Format f;
    f.formatCode = code;
    f.channels = static_cast<uint16_t>(channels);
    f.bitsPerSample = static_cast<uint16_t>(bits);
    return f;
}

// Metadata after the samples, as broadcast files carry it.
std::string TrailingMetadata() {
    std::string bext(602, '\0');
    std::memcpy(bext.data(), "A description", 13);
    bext += "A=PCM,F=48000\r\n";
    const std::string info = "INFO" + Chunk("INAM", std::string("Streamed\0", 9));
    const std::string digest(16, '\x5a');  // a stored MD5 that does not match the samples
    return Chunk("LIST", info) + Chunk("bext", bext) + Chunk("cue ", LE32(1) + LE32(7) + LE32(0) + "data" + LE32(0) +
                                                                             LE32(0) + LE32(100)) +
           Chunk("MD5 ", digest);
}

struct StreamCase {
    const char* name;
    std::string bytes;
};

// Files of every encoding and layout the stream must read as a file reads them.
std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    const std::string s16 = PackSamples(Tone(3000, 2, 20000), 16);
    cases.push_back({"pcm8", SimpleWav(Pcm(1, 8), Tone(5001, 1, 100))});
    cases.push_back({"pcm16", Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + Chunk("data", s16))});
    cases.push_back({"pcm24", SimpleWav(Pcm(2, 24), Tone(2000, 2, 4e6))});
    cases.push_back({"pcm32", SimpleWav(Pcm(1, 32), Tone(2000, 1, 1e9))});
    cases.push_back({"float32", Riff(Chunk("fmt ", FmtBody(Pcm(1, 32, 3))) + Chunk("data", FloatSamples(4000, 1, false)))});
    cases.push_back({"float64", Riff(Chunk("fmt ", FmtBody(Pcm(1, 64, 3))) + Chunk("data", FloatSamples(4000, 1, true)))});
    // 24 valid bits in 32-bit containers: the report reads the samples
    // otherwise than stored, the figures in their containers.
    Format ext = Pcm(2, 32);
    std::vector<int64_t> left;
    for (int64_t v : Tone(2500, 2, 4e6)) left.push_back(v * 256);
    cases.push_back({"extensible24in32",
                     Riff(Chunk("fmt ", ExtensibleFmtBody(ext, FormatCodeGuid(1), 24, 3)) +
                          Chunk("data", PackContainers(left, 4)))});
    Format packed = Pcm(2, 24);
    packed.blockAlign = 8;  // 24 bits declared in 4-byte containers
    cases.push_back({"24in32", Riff(Chunk("fmt ", FmtBody(packed)) + Chunk("data", PackContainers(left, 4)))});
    cases.push_back({"metadataAfterData",
                     Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + Chunk("data", s16) + TrailingMetadata())});
    cases.push_back({"metadataBeforeData", Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + TrailingMetadata() +
                                                Chunk("JUNK", std::string(200000, 'j')) + Chunk("data", s16))});
    // A writer that could not seek back: both sizes left as placeholders.
    cases.push_back({"streamedSize", "RIFF" + LE32(0xFFFFFFFF) + "WAVE" + Chunk("fmt ", FmtBody(Pcm(2, 16))) +
                                         RawChunk("data", 0xFFFFFFFF, s16)});
    // No format at all, and a later data chunk whose size is the one a file's scan keeps.
    cases.push_back({"noFormatTwoData", Riff(Chunk("data", s16.substr(0, 400)) + Chunk("data", s16))});
    // Samples of no bits: none is read, and the channels still have their figures.
    const std::string noBits = LE(1, 2) + LE(3, 2) + LE32(8000) + LE32(72000) + LE(9, 2) + LE(0, 2);
    cases.push_back({"noBits", Riff(Chunk("fmt ", noBits) + Chunk("data", std::string(90, '\xff')))});
    // Many channels and a data chunk declaring gigabytes of a stream not
    // yet ended: the pass's block must not wrap to no samples (it spun).
    const std::string wide = LE(0xFFFE, 2) + LE(256, 2) + LE32(0) + LE32(0x81330) + LE(268, 2) + LE(15, 2) + LE(22, 2) +
                             std::string(22, 'x');
    cases.push_back({"manyChannelsHugeDeclared", Riff(Chunk("fmt ", wide) + RawChunk("data", 0xC4C6C6C7, std::string(200, '0')))});
    // Cut short: the data chunk declares more than the stream holds.
    cases.push_back({"cutShort", Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + RawChunk("data", 40000, s16.substr(0, 9999)))});
    {
        const std::string tail = Chunk("fmt ", FmtBody(Pcm(2, 16))) + RawChunk("data", 0xFFFFFFFF, s16) +
                                 Chunk("LIST", "INFO" + Chunk("IART", std::string("Someone\0", 8)));
        const std::string ds64 = LE(4 + 8 + 28 + tail.size(), 8) + LE(s16.size(), 8) + LE(s16.size() / 4, 8) + LE32(0);
        cases.push_back({"rf64", "RF64" + LE32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", ds64) + tail});
    }
    {
        std::string turned = s16;
        for (size_t at = 0; at + 2 <= turned.size(); at += 2) std::swap(turned[at], turned[at + 1]);
        const Format f = Resolved(Pcm(2, 16));
        const std::string fmt = BE(f.formatCode, 2) + BE(f.channels, 2) + BE(f.sampleRate, 4) + BE(f.byteRate, 4) +
                                BE(f.blockAlign, 2) + BE(f.bitsPerSample, 2);
        const std::string chunks = "fmt " + BE(16, 4) + fmt + "data" + BE(turned.size(), 4) + turned;
        cases.push_back({"rifx", "RIFX" + BE(chunks.size() + 4, 4) + "WAVE" + chunks});
    }
    return cases;
}

// The analysis of bytes as a stream taken a few bytes a pull, as a pipe gives them.
twr::AnalysisStatus AnalyseAsStream(const std::string& bytes, twr::WaveAnalysis& analysis, twr::QualityRun& run,
                                    size_t mostPerPull) {
    twr::MemoryStream memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    memory.mostPerPull = mostPerPull;
    twr::ForwardSource stream(twr::MemoryStreamPull(memory));
    twr::QualitySettings settings;
    return twr::AnalyseStreamWithQuality(stream, analysis, settings, nullptr, run);
}

}  // namespace

// The library's stream against its file: every figure the same, whatever
// the sizes of the pipe's pieces.
TEST(StandardInputStream, FiguresAreThoseOfTheFile) {
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.Path("in.wav");
        WriteFile(path, c.bytes);
        twr::WaveAnalysis fileAnalysis;
        twr::QualityRun fileRun;
        const twr::AnalysisStatus fileStatus =
            twr::AnalyseWithQuality(path.c_str(), fileAnalysis, twr::QualitySettings{}, nullptr, fileRun);
        for (size_t pull : {size_t{3}, size_t{4096}, SIZE_MAX}) {
            SCOPED_TRACE(pull);
            twr::WaveAnalysis analysis;
            twr::QualityRun run;
            ASSERT_EQ(AnalyseAsStream(c.bytes, analysis, run, pull), fileStatus);
            EXPECT_EQ(analysis.scan.fileSize, c.bytes.size());
            EXPECT_EQ(analysis.scan.dataOffset, fileAnalysis.scan.dataOffset);
            EXPECT_EQ(analysis.scan.dataSize, fileAnalysis.scan.dataSize);
            EXPECT_EQ(analysis.scan.chunkCount, fileAnalysis.scan.chunkCount);
            EXPECT_EQ(analysis.sampleBytesGone, fileAnalysis.sampleBytesGone);
            ASSERT_EQ(analysis.stats.size(), fileAnalysis.stats.size());
            for (size_t ch = 0; ch < analysis.stats.size(); ++ch) {
                EXPECT_EQ(analysis.stats[ch].peak, fileAnalysis.stats[ch].peak);
                EXPECT_EQ(analysis.stats[ch].rms, fileAnalysis.stats[ch].rms);
                EXPECT_EQ(analysis.stats[ch].meanAbs, fileAnalysis.stats[ch].meanAbs);
                EXPECT_EQ(analysis.stats[ch].minSample, fileAnalysis.stats[ch].minSample);
                EXPECT_EQ(analysis.stats[ch].maxSample, fileAnalysis.stats[ch].maxSample);
            }
            ASSERT_EQ(run.measured, fileRun.measured);
            ASSERT_EQ(run.quality.channels.size(), fileRun.quality.channels.size());
            for (size_t ch = 0; ch < run.quality.channels.size(); ++ch) {
                const auto &a = run.quality.channels[ch], &b = fileRun.quality.channels[ch];
                EXPECT_EQ(a.samples, b.samples);
                EXPECT_EQ(std::memcmp(&a.rms, &b.rms, sizeof a.rms), 0);
                EXPECT_EQ(std::memcmp(&a.dcOffset, &b.dcOffset, sizeof a.dcOffset), 0);
                EXPECT_EQ(a.intMaximum, b.intMaximum);
                EXPECT_EQ(a.bitsUsed, b.bitsUsed);
                EXPECT_EQ(a.zeroCrossings, b.zeroCrossings);
            }
            EXPECT_EQ(run.header.info.size(), fileRun.header.info.size());
            EXPECT_EQ(run.header.bext.codingHistory, fileRun.header.bext.codingHistory);
            EXPECT_EQ(run.header.cuePoints.size(), fileRun.header.cuePoints.size());
            EXPECT_EQ(run.header.md5, fileRun.header.md5);
            EXPECT_EQ(run.header.chunks.size(), fileRun.header.chunks.size());
        }
    }
}

// Every byte reaches the taps once, in order, whoever read it.
TEST(StandardInputStream, TapsSeeEveryByteOnceInOrder) {
    std::string bytes = Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + Chunk("JUNK", std::string(300001, 'x')) +
                             Chunk("data", PackSamples(Tone(70000, 2, 9000), 16)) + TrailingMetadata());
    twr::MemoryStream memory{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
    memory.mostPerPull = 1000;
    twr::ForwardSource stream(twr::MemoryStreamPull(memory));
    struct Seen {
        std::string bytes;
        bool ordered = true;
        static void Take(void* context, uint64_t offset, const unsigned char* b, size_t size) {
            auto& s = *static_cast<Seen*>(context);
            s.ordered = s.ordered && offset == s.bytes.size();
            s.bytes.append(reinterpret_cast<const char*>(b), size);
        }
    } seen;
    stream.AddTap(twr::StreamTap{&seen, Seen::Take});
    twr::WaveAnalysis analysis;
    ASSERT_EQ(twr::AnalyseStream(stream, analysis, nullptr, nullptr), twr::AnalysisStatus::Ok);
    EXPECT_TRUE(seen.ordered);
    EXPECT_TRUE(seen.bytes == bytes);
    EXPECT_FALSE(stream.wentBack());
}

// What a stream cannot be read for, which a file can: the format after the
// samples, and chunks after them that would change them.
TEST(StandardInputStream, OrdersAStreamCannotReadAreRefused) {
    const std::string samples = PackSamples(Tone(100, 1, 1000), 16);
    const std::string fmt = Chunk("fmt ", FmtBody(Pcm(1, 16)));
    const struct {
        const char* name;
        std::string bytes;
        twr::AnalysisStatus status;
    } cases[] = {
        {"formatAfterData", Riff(Chunk("data", samples) + fmt), twr::AnalysisStatus::FormatAfterSamples},
        {"secondData", Riff(fmt + Chunk("data", samples) + Chunk("data", samples + samples)),
         twr::AnalysisStatus::StreamReadBack},
        {"secondFormat", Riff(fmt + Chunk("data", samples) + Chunk("fmt ", FmtBody(Pcm(2, 8)))),
         twr::AnalysisStatus::StreamReadBack},
        // Frames that run on 1 MiB past their chunk, into the chunks after it.
        {"framesPastTheChunk",
         Riff(Chunk("fmt ", FmtBody([] {
                  Format f = Pcm(2, 16);
                  f.blockAlign = 1;
                  return f;
              }())) +
              Chunk("data", std::string(1 << 19, '\1')) + Chunk("JUNK", std::string(3 << 20, '\2'))),
         twr::AnalysisStatus::StreamReadBack},
        // No format at all is a file's refusal, not the stream's.
        {"noFormat", Riff(Chunk("data", samples)), twr::AnalysisStatus::NoFormatChunk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        twr::WaveAnalysis analysis;
        twr::QualityRun run;
        EXPECT_EQ(AnalyseAsStream(c.bytes, analysis, run, 4096), c.status);
    }
    EXPECT_EQ(twr::StatusLine(twr::AnalysisStatus::FormatAfterSamples),
              "Error: Format chunk after the samples (a stream is read once: save it to a file to analyse it)\n");
}

#if defined(TWR_CLI)

namespace {

// The object without the members that name the input.
std::string WithoutPath(std::string json) {
    for (const char* member : {"\"path\": \"-\"", "\"path\": \"in.wav\"", "\"path\":\"-\"", "\"path\":\"in.wav\""}) {
        for (size_t at; (at = json.find(member)) != std::string::npos;) json.erase(at, std::strlen(member));
    }
    return json;
}

// The file's console lines as they name standard input.
std::string AsStandardInput(std::string text) {
    for (size_t at; (at = text.find("in.wav")) != std::string::npos;) text.replace(at, 6, "-");
    return text;
}

// The options of the machine-readable forms this build takes.
std::string FullOptions(const std::string& dir) {
    std::string options;
    WriteFile(dir + "/probe.wav", SimpleWav(Pcm(1, 16), Tone(10, 1, 10)));
    if (Shell(kCli + " --json --loudness probe.wav", dir).status != 2) options += " --loudness";
    if (Shell(kCli + " --json --checksum md5 probe.wav", dir).status != 2) options += " --checksum md5,sha256,xxh128";
    return options;
}

}  // namespace

class StandardInput : public Cli {};

// cat f | wavreport FORM - writes what wavreport FORM f does, but for the path.
TEST_F(StandardInput, EveryFormReadsAPipeAsTheFile) {
    TempDir dir;
    const std::string options = FullOptions(dir.path);
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.Path("in.wav"), c.bytes);
        for (const char* form : {"--json", "--jsonl", "--csv"}) {
            SCOPED_TRACE(form);
            const CliResult file = Shell(kCli + " " + form + options + " in.wav", dir.path);
            const CliResult pipe = Shell("(cat in.wav | " + kCli + " " + form + options + " -)", dir.path);
            EXPECT_EQ(pipe.status, file.status) << pipe.err;
            if (std::string(form) == "--csv") {
                auto rows = ParseCsv(pipe.out), fileRows = ParseCsv(file.out);
                ASSERT_EQ(rows.size(), fileRows.size());
                for (size_t r = 1; r < rows.size(); ++r) {
                    EXPECT_EQ(rows[r][0], "'-");  // as the CSV writes any cell that begins with '-'

                    rows[r][0] = fileRows[r][0];
                }
                EXPECT_EQ(rows, fileRows);
            } else {
                EXPECT_EQ(WithoutPath(pipe.out), WithoutPath(file.out));
                EXPECT_TRUE(pipe.out.find("\"path\": \"-\"") != std::string::npos ||
                            pipe.out.find("\"path\":\"-\"") != std::string::npos);
            }
            EXPECT_EQ(WithoutSummary(pipe.err), AsStandardInput(WithoutSummary(file.err)));
        }
    }
}

// The text report of "-", to a file and to standard output: the file's but for its name.
TEST_F(StandardInput, TextReportIsTheFilesButForTheName) {
    TempDir dir;
    for (const StreamCase& c : StreamCases()) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.Path("in.wav"), c.bytes);
        const CliResult file = Shell(kCli + " in.wav file.txt", dir.path);
        const CliResult pipe = Shell("(cat in.wav | " + kCli + " - pipe.txt)", dir.path);
        const CliResult out = Shell("(cat in.wav | " + kCli + " - -)", dir.path);
        EXPECT_EQ(pipe.status, file.status);
        if (file.status != 0) {
            EXPECT_EQ(pipe.err, AsStandardInput(file.err));
            continue;
        }
        std::string report = ReadFile(dir.Path("file.txt"));
        const std::string name = "  Filename:               in.wav\n";
        ASSERT_NE(report.find(name), std::string::npos);
        report.replace(report.find(name), name.size(), "  Filename:               -\n");
        EXPECT_EQ(ReadFile(dir.Path("pipe.txt")), report);
        EXPECT_EQ(out.out, report);
        EXPECT_EQ(pipe.out, "Analysis complete! Report written to: pipe.txt\n");
    }
}

// ffmpeg decoding a FLAC file into a pipe: its streamed sizes read to the end.
TEST_F(StandardInput, FfmpegDecodingFlacIntoAPipe) {
    if (Shell("command -v ffmpeg").status != 0) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    WriteFile(dir.Path("in.wav"), SimpleWav(Pcm(2, 16), Tone(48000, 2, 15000)));
    ASSERT_EQ(Shell("ffmpeg -v error -i in.wav take.flac", dir.path).status, 0);
    const std::string decode = "ffmpeg -v error -i take.flac -f wav -";
    ASSERT_EQ(Shell("(" + decode + " | cat > piped.wav)", dir.path).status, 0);
    const std::string piped = ReadFile(dir.Path("piped.wav"));
    ASSERT_GT(piped.size(), 44u);
    const CliResult pipe = Shell("(" + decode + " | " + kCli + " --json -)", dir.path);
    const CliResult file = Shell(kCli + " --json piped.wav", dir.path);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    std::string expected = file.out;
    expected.replace(expected.find("piped.wav"), 9, "-");
    EXPECT_EQ(pipe.out, expected);
    EXPECT_NE(pipe.out.find("\"measuredFrames\": 48000"), std::string::npos) << pipe.out.substr(0, 800);
    // What a FLAC stream is, when it is piped in undecoded.
    const CliResult flac = Shell("(cat take.flac | " + kCli + " --json -)", dir.path);
    EXPECT_EQ(flac.status, 1);
    EXPECT_NE(flac.err.find("-: Error: Not a valid WAV file (RIFF signature not found)\n-: note: "), std::string::npos)
        << flac.err;
    EXPECT_NE(flac.out.find("\"detected\": \"FLAC\""), std::string::npos) << flac.out;
}

// The checksums of a stream are those of its bytes.
TEST_F(StandardInput, ChecksumsOfAStreamAreThoseOfItsBytes) {
    TempDir dir;
    const CliResult probe = Shell(kCli + " --json --checksum md5 x.wav", dir.path);
    if (probe.status == 2) GTEST_SKIP() << "wavreport is built without checksums: " << probe.err;
    const std::string samples = PackSamples(Tone(30000, 2, 12000), 16);
    WriteFile(dir.Path("in.wav"), Riff(Chunk("fmt ", FmtBody(Pcm(2, 16))) + Chunk("data", samples) + TrailingMetadata()));
    WriteFile(dir.Path("audio.raw"), samples);
    const CliResult pipe = Shell("(cat in.wav | " + kCli + " --json --checksum md5,sha256 -)", dir.path);
    ASSERT_EQ(pipe.status, 0) << pipe.err;
    for (const char* tool : {"md5sum", "sha256sum"}) {
        SCOPED_TRACE(tool);
        const std::string fileDigest = Shell(std::string(tool) + " in.wav", dir.path).out.substr(0, 64);
        const std::string audioDigest = Shell(std::string(tool) + " audio.raw", dir.path).out.substr(0, 64);
        const std::string name = std::string(tool) == "md5sum" ? "md5" : "sha256";
        const size_t hex = name == "md5" ? 32 : 64;
        const size_t files = pipe.out.find("\"fileChecksums\""), audio = pipe.out.find("\"audioChecksums\"");
        ASSERT_NE(files, std::string::npos);
        EXPECT_EQ(pipe.out.find("\"" + name + "\": \"" + fileDigest.substr(0, hex) + "\"", files),
                  pipe.out.find("\"" + name + "\"", files));
        EXPECT_NE(pipe.out.find(fileDigest.substr(0, hex)), std::string::npos);
        EXPECT_NE(pipe.out.find("\"" + name + "\": \"" + audioDigest.substr(0, hex) + "\"", audio), std::string::npos);
    }
    // The stored MD5 after the samples is read, and found not to match: a check that fails.
    EXPECT_NE(pipe.out.find("\"state\": \"failed\""), std::string::npos) << pipe.out;
    const CliResult checked = Shell("(cat in.wav | " + kCli + " --jsonl --check md5 -)", dir.path);
    EXPECT_EQ(checked.status, 3) << checked.err;
    EXPECT_NE(checked.err.find("-: check failed: md5"), std::string::npos) << checked.err;
}

// A RIFX file's checksums are those of its own bytes, read as a file or as
// a stream (its samples reach the passes turned little-endian).
TEST_F(StandardInput, RifxChecksumsAreOfTheBytesStored) {
    TempDir dir;
    const CliResult probe = Shell(kCli + " --json --checksum md5 x.wav", dir.path);
    if (probe.status == 2) GTEST_SKIP() << "wavreport is built without checksums: " << probe.err;
    for (const StreamCase& c : StreamCases()) {
        if (std::string(c.name) != "rifx") continue;
        WriteFile(dir.Path("in.wav"), c.bytes);
        const std::string digest = Shell("md5sum in.wav", dir.path).out.substr(0, 32);
        for (const char* command : {" --json --checksum md5 in.wav", " --json --checksum md5 - < in.wav"}) {
            SCOPED_TRACE(command);
            const CliResult r = Shell("(" + kCli + command + ")", dir.path);
            EXPECT_NE(r.out.find("\"fileChecksums\": {\n      \"md5\": \"" + digest + "\""), std::string::npos)
                << r.out.substr(r.out.find("fileChecksums"));
        }
    }
}

// The memory a stream's run holds does not grow with the stream.
TEST_F(StandardInput, MemoryStaysFlatWhateverTheLength) {
#if defined(TWR_SANITIZED)
    GTEST_SKIP() << "sanitizers keep freed memory aside, and read slowly";
#endif
    if (Shell("test -x /usr/bin/time").status != 0) GTEST_SKIP() << "GNU time is not installed";
    TempDir dir;
    WriteFile(dir.Path("head.wav"), "RIFF" + LE32(0xFFFFFFFF) + "WAVE" + Chunk("fmt ", FmtBody(Pcm(2, 16))) +
                                        RawChunk("data", 0xFFFFFFFF, ""));
    auto peakKiB = [&](uint64_t mib) {
        const CliResult r = Shell("(cat head.wav /dev/zero | head -c " + std::to_string(mib << 20) +
                                      " | /usr/bin/time -f %M -o peak " + kCli + " --json - > /dev/null)",
                                  dir.path);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::stoll(ReadFile(dir.Path("peak")));
    };
    const long long small = peakKiB(8), large = peakKiB(512);
    EXPECT_LT(large - small, 8 * 1024) << small << " KiB for 8 MiB, " << large << " KiB for 512 MiB";
}

// What would read standard input twice, or give its report no name.
TEST_F(StandardInput, UsesThatCannotBeAreUsageErrors) {
    TempDir dir;
    WriteFile(dir.Path("in.wav"), SimpleWav(Pcm(1, 16), Tone(100, 1, 100)));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--json - -", "standard input ('-') is named twice"},
        {"--csv in.wav - -", "standard input ('-') is named twice"},
        {"--jsonl --files-from - -", "cannot be both an input and the list of --files-from -"},
        {"-d reports -", "standard input ('-') has no name"},
        {"-d reports in.wav -", "standard input ('-') has no name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliResult r = Shell("(cat in.wav | " + kCli + " " + c.args + ")", dir.path);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.Path("reports")));
    }
    // The single-file form's OUTPUT "-" is standard output, not a second input.
    EXPECT_EQ(Shell("(cat in.wav | " + kCli + " - -)", dir.path).status, 0);
    // A list's "-" is a file of that name.
    WriteFile(dir.Path("list"), "-\n");
    const CliResult listed = Shell("(cat in.wav | " + kCli + " --json --files-from list)", dir.path);
    EXPECT_NE(listed.err.find("-: Error: Could not open file '-'"), std::string::npos) << listed.err;
}

// A resumed JSON Lines run never takes standard input for done.
TEST_F(StandardInput, SkipExistingNeverSkipsIt) {
    TempDir dir;
    WriteFile(dir.Path("in.wav"), SimpleWav(Pcm(1, 16), Tone(100, 1, 100)));
    ASSERT_EQ(Shell("(cat in.wav | " + kCli + " --jsonl -o out.jsonl -)", dir.path).status, 0);
    const CliResult again = Shell("(cat in.wav | " + kCli + " --jsonl -o out.jsonl --skip-existing -)", dir.path);
    EXPECT_EQ(again.status, 0) << again.err;
    const std::string lines = ReadFile(dir.Path("out.jsonl"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2) << lines;
    EXPECT_NE(again.err.find("0 inputs skipped"), std::string::npos) << again.err;
}

// The stream's own refusals on the command line.
TEST_F(StandardInput, AFormatAfterTheSamplesIsToldOnTheCommandLine) {
    TempDir dir;
    WriteFile(dir.Path("late.wav"),
              Riff(Chunk("data", PackSamples(Tone(100, 1, 100), 16)) + Chunk("fmt ", FmtBody(Pcm(1, 16)))));
    const CliResult file = Shell(kCli + " --json late.wav", dir.path);
    EXPECT_EQ(file.status, 0);
    const CliResult pipe = Shell("(cat late.wav | " + kCli + " --json -)", dir.path);
    EXPECT_EQ(pipe.status, 1);
    EXPECT_NE(pipe.err.find("-: Error: Format chunk after the samples"), std::string::npos) << pipe.err;
    const CliResult text = Shell("(cat late.wav | " + kCli + " - out.txt)", dir.path);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.err, "Error: Format chunk after the samples (a stream is read once: save it to a file to analyse it)\n");
    EXPECT_FALSE(FileExists(dir.Path("out.txt")));
}

#endif
