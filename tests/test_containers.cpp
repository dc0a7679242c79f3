// RIFX, RF64 and BW64 files, read by the machine-readable forms figure for
// figure as the same audio in a RIFF file, and refused by the text report as
// before; paths that are not UTF-8 kept byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli_shell.h"
#include "test_support.h"
#include "swapped_source.h"
#include "wav_analysis.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>

#include "json_output.h"
#endif

using namespace wavtest;

namespace {

enum class Form { Riff, Rifx, Rf64, Bw64 };
const char* const kFormNames[] = {"RIFF", "RIFX", "RF64", "BW64"};

std::string BE(uint64_t v, int bytes) {
    std::string out = LE(v, bytes);
    std::reverse(out.begin(), out.end());
    return out;
}

// Each sample's bytes in reverse order.
std::string Turned(std::string bytes, unsigned width) {
    for (size_t at = 0; width > 1 && at + width <= bytes.size(); at += width)
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + width));
    return bytes;
}

// A little-endian "fmt " body in the big-endian order: each field turned,
// the GUID's three first fields too.
std::string TurnedFmt(const std::string& body) {
    static const std::pair<size_t, size_t> kFields[] = {{0, 2},  {2, 2},  {4, 4},  {8, 4},  {12, 2}, {14, 2},
                                                        {16, 2}, {18, 2}, {20, 4}, {24, 4}, {28, 2}, {30, 2}};
    std::string out = body;
    for (auto [at, n] : kFields)
        if (at + n <= out.size())
            std::reverse(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(at + n));
    return out;
}

// The same audio (a little-endian format body and samples of `width` bytes)
// in one of the four forms, with `after` (whole chunks, little-endian) after
// the samples. RF64 and BW64 have their 32-bit sizes at 0xFFFFFFFF and the
// true ones in a ds64 chunk.
std::string InForm(Form form, const std::string& fmt, const std::string& samples, unsigned width,
                   const std::string& after = "") {
    const std::string pad = samples.size() % 2 ? std::string(1, '\0') : "";
    if (form == Form::Riff) return Riff(Chunk("fmt ", fmt) + Chunk("data", samples) + after);
    if (form == Form::Rifx) {
        const std::string chunks = "fmt " + BE(fmt.size(), 4) + TurnedFmt(fmt) + "data" + BE(samples.size(), 4) +
                                   Turned(samples, width) + pad;
        return "RIFX" + BE(chunks.size() + 4, 4) + "WAVE" + chunks;
    }
    const std::string tail = Chunk("fmt ", fmt) + RawChunk("data", 0xFFFFFFFF, samples) + pad + after;
    const uint64_t riffSize = 4 + 8 + 28 + tail.size();
    const uint16_t blockAlign = static_cast<uint16_t>(static_cast<unsigned char>(fmt[12]) | (static_cast<unsigned char>(fmt[13]) << 8));
    const std::string ds64 = LE(riffSize, 8) + LE(samples.size(), 8) + LE(samples.size() / blockAlign, 8) + LE32(0);
    return std::string(form == Form::Rf64 ? "RF64" : "BW64") + LE32(0xFFFFFFFF) + "WAVE" + Chunk("ds64", ds64) + tail;
}

// The report's refusal is the same line for every form it does not read,
// from the exported entry's run and the tool's text forms alike.
TEST(Containers, TheReportRefusesThemWithItsLine) {
    TempDir dir;
    const std::string fmt = FmtBody({.channels = 2});
    const std::string samples = PackSamples(Tone(100, 2, 9000), 16);
    for (Form form : {Form::Rifx, Form::Rf64, Form::Bw64}) {
        const std::string in = dir.Path(std::string(kFormNames[int(form)]) + ".wav");
        WriteFile(in, InForm(form, fmt, samples, 2));
        const twr::RunOutcome outcome = twr::AnalyseAndReport(in.c_str(), dir.Path("out.txt").c_str());
        EXPECT_FALSE(outcome.written);
        EXPECT_EQ(outcome.line, "Error: Not a valid WAV file (RIFF signature not found)\n") << in;
        EXPECT_FALSE(FileExists(dir.Path("out.txt")));
    }
}

// Reads at any offset and of any length give each sample's bytes turned,
// the bytes before the samples and a last partial sample as they are.
TEST(Containers, SwappedSamplesAtAnyOffset) {
    struct Memory {
        std::string bytes;
        static size_t Read(void* context, uint64_t offset, unsigned char* out, size_t size) {
            const std::string& b = static_cast<Memory*>(context)->bytes;
            if (offset >= b.size()) return 0;
            const size_t n = std::min<size_t>(size, b.size() - offset);
            std::memcpy(out, b.data() + offset, n);
            return n;
        }
    };
    for (unsigned width : {2u, 3u, 4u, 8u}) {
        Memory memory{"HDR"};
        for (int i = 0; i < 40; ++i) memory.bytes += static_cast<char>('a' + i % 26);
        const std::string samples = memory.bytes.substr(3);
        const std::string whole = samples.substr(0, samples.size() / width * width);
        const std::string expected = "HDR" + Turned(whole, width) + samples.substr(whole.size());
        twr::SwappedSamples state{twr::ByteSource{&memory, Memory::Read}, 3, width, {}};
        const twr::ByteSource source = twr::SwappedSampleSource(state);
        for (uint64_t offset = 0; offset < memory.bytes.size(); ++offset)
            for (size_t size : {size_t{1}, size_t{width}, size_t{5}, size_t{64}}) {
                std::string got(size, '\0');
                const size_t n = twr::ReadFully(source, offset, reinterpret_cast<unsigned char*>(got.data()), size);
                EXPECT_EQ(got.substr(0, n), expected.substr(offset, size)) << width << " at " << offset << " of " << size;
            }
    }
}

#if defined(TWR_CLI)

using Json = nlohmann::json;

// The members that tell the forms apart (their headers differ in size), and the report's figures (absent
// from the other forms): the rest must be the same.
Json Comparable(Json object) {
    for (const char* member : {"path", "container", "riffSize", "fileSize", "megabytes", "ds64", "channelStats", "warnings"})
        object.erase(member);
    if (object.contains("qc")) object["qc"].erase("header");
    return object;
}

Json RunJson(const std::string& args, const std::string& cwd) {
    CliResult r = Shell(kCli + " --json " + args, cwd);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
    return Json::parse(r.out, nullptr, false);
}

bool HasWarning(const Json& object, const std::string& code) {
    for (const Json& w : object["warnings"])
        if (w["code"] == code) return true;
    return false;
}

struct AudioCase {
    const char* name;
    std::string fmt;
    std::string samples;
    unsigned width;
};

std::vector<AudioCase> AudioCases() {
    return {
        {"16-bit stereo", FmtBody({.channels = 2}), PackSamples(Tone(6000, 2, 20000), 16), 2},
        {"8-bit unsigned mono", FmtBody({.bitsPerSample = 8}), PackSamples(Tone(5000, 1, 100), 8), 1},
        {"24-bit mono", FmtBody({.sampleRate = 48000, .bitsPerSample = 24}), PackSamples(Tone(7000, 1, 3e6), 24), 3},
        {"32-bit float stereo", FmtBody({.formatCode = 3, .channels = 2, .bitsPerSample = 32}),
         FloatSamples(6000, 2, false), 4},
        {"64-bit float mono", FmtBody({.formatCode = 3, .bitsPerSample = 64}), FloatSamples(5000, 1, true), 8},
        {"24 bits in 32, EXTENSIBLE, 3 channels",
         ExtensibleFmtBody({.channels = 3, .bitsPerSample = 32}, FormatCodeGuid(1), 24, 0x7),
         PackContainers(Tone(4000, 3, 2e9 / 256), 4), 4},
    };
}

// Every figure of every machine-readable member (qc, loudness, checks, the
// measured sizes) is the RIFF file's; the report's figures are null with a
// warning; the sizes are the 64-bit ones of the ds64 chunk.
TEST_F(Cli, OtherContainersMeasureAsTheirRiffFile) {
    TempDir dir;
    std::string loudness;
#if defined(TWR_HAVE_LOUDNESS)
    loudness = " --loudness --check true-peak=0";
#endif
    for (const AudioCase& c : AudioCases()) {
        std::string inputs;
        for (int form = 0; form < 4; ++form) {
            const std::string name = std::string(kFormNames[form]) + ".wav";
            WriteFile(dir.Path(name), InForm(Form(form), c.fmt, c.samples, c.width));
            inputs += " " + name;
        }
        const Json doc = RunJson("--check clipping" + loudness + inputs, dir.path);
        ASSERT_TRUE(doc.is_array() && doc.size() == 4) << c.name;
        const Json& riff = doc[0];
        ASSERT_FALSE(riff.contains("error")) << c.name << riff.dump();
        EXPECT_EQ(riff["container"], "RIFF") << c.name;
        EXPECT_FALSE(riff.contains("ds64")) << c.name;
        for (int form = 1; form < 4; ++form) {
            const Json& other = doc[form];
            ASSERT_FALSE(other.contains("error")) << c.name << other.dump();
            EXPECT_EQ(other["container"], kFormNames[form]) << c.name;
            EXPECT_EQ(Comparable(other), Comparable(riff)) << c.name << " " << kFormNames[form];
            EXPECT_TRUE(other["channelStats"].is_null()) << c.name;
            EXPECT_TRUE(HasWarning(other, "report-undefined")) << c.name << other["warnings"];
            EXPECT_FALSE(HasWarning(other, "streamed-size")) << c.name << other["warnings"];
            EXPECT_EQ(other["dataSize"], c.samples.size()) << c.name;
            EXPECT_EQ(other["riffSize"], ReadFile(dir.Path(std::string(kFormNames[form]) + ".wav")).size() - 8)
                << c.name;
            if (form >= 2) EXPECT_EQ(other["ds64"]["sampleCount"], riff["measuredFrames"]) << c.name;
        }
    }
}

// The fields of a CSV row (quoted fields unquoted).
std::vector<std::string> Fields(const std::string& row) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < row.size(); ++i) {
        const char c = row[i];
        if (quoted && c == '"' && i + 1 < row.size() && row[i + 1] == '"') {
            out.back() += c;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

// The CSV reads them too: the same rows, the report's columns empty.
TEST_F(Cli, OtherContainersInTheCsv) {
    TempDir dir;
    const AudioCase c = AudioCases()[0];
    for (int form = 0; form < 4; ++form)
        WriteFile(dir.Path(std::string("f") + char('0' + form) + ".wav"), InForm(Form(form), c.fmt, c.samples, c.width));
    CliResult r = Shell(kCli + " --csv f0.wav f1.wav f2.wav f3.wav", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        rows.push_back(Fields(r.out.substr(at, end - at - (end > at && r.out[end - 1] == '\r'))));
    ASSERT_EQ(rows.size(), 1 + 4 * 2u) << r.out;  // the header, then a row per channel
    const std::vector<std::string>& header = rows[0];
    for (int form = 1; form < 4; ++form) {
        for (size_t channel = 0; channel < 2; ++channel) {
            const std::vector<std::string>& riff = rows[1 + channel];
            const std::vector<std::string>& other = rows[1 + 2 * form + channel];
            ASSERT_EQ(other.size(), header.size());
            for (size_t k = 0; k < header.size(); ++k) {
                const std::string& column = header[k];
                if (column == "path" || column == "fileSize" || column == "warnings") continue;
                if (column.starts_with("report")) {
                    EXPECT_NE(riff[k], "") << column;
                    EXPECT_EQ(other[k], "") << kFormNames[form] << " " << column;
                } else {
                    EXPECT_EQ(other[k], riff[k]) << kFormNames[form] << " " << column;
                }
            }
        }
    }
}

// The tool's text forms keep the report's line, and say which forms read the file.
TEST_F(Cli, TheTextFormsNoteWhichFormsReadThem) {
    TempDir dir;
    const AudioCase c = AudioCases()[0];
    for (Form form : {Form::Rifx, Form::Rf64, Form::Bw64}) {
        const std::string name = kFormNames[int(form)];
        WriteFile(dir.Path("in.wav"), InForm(form, c.fmt, c.samples, c.width));
        const std::string note = ": note: " + name + " file; --json, --jsonl and --csv read it\n";
        CliResult single = Shell(kCli + " in.wav out.txt", dir.path);
        EXPECT_EQ(single.status, 1);
        EXPECT_EQ(single.err, "Error: Not a valid WAV file (RIFF signature not found)\nin.wav" + note);
        EXPECT_FALSE(FileExists(dir.Path("out.txt")));
        CliResult batch = Shell(kCli + " -d reports in.wav", dir.path);
        EXPECT_EQ(batch.status, 1);
        EXPECT_EQ(WithoutSummary(batch.err),
                  "in.wav: Error: Not a valid WAV file (RIFF signature not found)\nin.wav" + note +
                      "wavreport: 0 reports written, 1 file failed\n")
            << batch.err;
    }
    // A file that is none of the four keeps its line alone.
    WriteFile(dir.Path("in.wav"), "RIFZ" + LE32(4) + "WAVE");
    EXPECT_EQ(Shell(kCli + " in.wav out.txt", dir.path).err, "Error: Not a valid WAV file (RIFF signature not found)\n");
}

// Files of other programs: ffmpeg's RF64 (and the same with the BW64
// identifier, the one difference of that form) and sox's RIFX against the
// same audio as each program writes it in a RIFF file.
TEST_F(Cli, RecordingsOfOtherProgramsMeasureAsTheirRiffFiles) {
    const bool ffmpeg = Shell("command -v ffmpeg").status == 0, sox = Shell("command -v sox").status == 0;
    if (!ffmpeg || !sox) GTEST_SKIP() << "ffmpeg and sox are needed";
    TempDir dir;
    WriteFile(dir.Path("in.wav"), SimpleWav({.channels = 2, .sampleRate = 48000}, Tone(24000, 2, 15000)));
    // Over 8 MiB, so that the tool reads the samples ahead of the measuring.
    ASSERT_EQ(Shell("sox -n -r 48000 -c 2 -b 24 long.wav synth 31 sine 440 sine 660 vol 0.5", dir.path).status, 0);
    struct Made {
        const char* riff;
        const char* other;
        const char* container;
    };
    const Made made[] = {
        {"ffmpeg -v error -i in.wav plain16.wav", "ffmpeg -v error -i in.wav -rf64 always rf16.wav", "RF64"},
        {"ffmpeg -v error -i in.wav -c:a pcm_s24le plain24.wav",
         "ffmpeg -v error -i in.wav -c:a pcm_s24le -rf64 always rf24.wav", "RF64"},
        {"ffmpeg -v error -i in.wav -c:a pcm_f32le plainf.wav",
         "ffmpeg -v error -i in.wav -c:a pcm_f32le -rf64 always rff.wav", "RF64"},
        {"sox in.wav sox16.wav", "sox in.wav -B rifx16.wav", "RIFX"},
        {"sox in.wav -b 24 sox24.wav", "sox in.wav -b 24 -B rifx24.wav", "RIFX"},
        {"sox in.wav -b 32 -e floating-point soxf.wav", "sox in.wav -b 32 -e floating-point -B rifxf.wav", "RIFX"},
        {"sox long.wav long24.wav", "sox long.wav -B longx.wav", "RIFX"},
        {"ffmpeg -v error -i long.wav -c:a pcm_s24le plainlong.wav",
         "ffmpeg -v error -i long.wav -c:a pcm_s24le -rf64 always rflong.wav", "RF64"},
    };
    std::string loudness;
#if defined(TWR_HAVE_LOUDNESS)
    loudness = " --loudness";
#endif
    for (const Made& m : made) {
        ASSERT_EQ(Shell(m.riff, dir.path).status, 0) << m.riff;
        ASSERT_EQ(Shell(m.other, dir.path).status, 0) << m.other;
        const std::string riffName = std::string(m.riff).substr(std::string(m.riff).rfind(' ') + 1);
        const std::string otherName = std::string(m.other).substr(std::string(m.other).rfind(' ') + 1);
        std::string inputs = riffName + " " + otherName;
        if (std::string(m.container) == "RF64") {
            std::string bytes = ReadFile(dir.Path(otherName));
            ASSERT_EQ(bytes.substr(0, 4), "RF64");
            WriteFile(dir.Path("bw.wav"), "BW64" + bytes.substr(4));
            inputs += " bw.wav";
        }
        const Json doc = RunJson(loudness + " " + inputs, dir.path);
        ASSERT_TRUE(doc.is_array()) << m.other;
        EXPECT_EQ(doc[1]["container"], m.container) << m.other;
        EXPECT_EQ(doc[1]["qc"]["channels"].size(), 2u) << m.other;
        for (size_t i = 1; i < doc.size(); ++i) {
            EXPECT_FALSE(doc[i].contains("error")) << m.other << doc[i];
            for (const char* member : {"qc", "loudness", "measuredFrames", "dataSize", "formatCode", "bitsPerSample"}) {
                // (A member the build does not write, loudness without libebur128, is null on both.)
                Json got = doc[i].value(member, Json()), want = doc[0].value(member, Json());
                if (std::string(member) == "qc") got.erase("header"), want.erase("header");
                EXPECT_EQ(got, want) << m.other << " " << member;
            }
        }
    }
}

// The ds64 chunk's data size is the samples', even where the 32-bit fields
// look like a stream's placeholders and chunks follow the samples; its table
// gives the size of another chunk marked 0xFFFFFFFF, so the walk goes on past it.
TEST_F(Cli, TheDs64SizesTakePrecedence) {
    TempDir dir;
    const std::string fmt = FmtBody({.channels = 1});
    const std::string samples = PackSamples(Tone(1000, 1, 9000), 16);
    const std::string after = Chunk("LIST", "INFO" + Chunk("ICMT", "a comment that is not samples"));
    const std::string table = "junk" + LE(6, 8);
    const std::string body = "RF64" + LE32(0xFFFFFFFF) + "WAVE";
    const std::string tail = RawChunk("junk", 0xFFFFFFFF, "012345") + Chunk("fmt ", fmt) +
                             RawChunk("data", 0xFFFFFFFF, samples) + after;
    const std::string ds64 = LE(0xFFFFFFFF, 8) + LE(samples.size(), 8) + LE(1000, 8) + LE32(1) + table;
    WriteFile(dir.Path("rf.wav"), body + Chunk("ds64", ds64) + tail);
    WriteFile(dir.Path("plain.wav"), Riff(Chunk("fmt ", fmt) + Chunk("data", samples)));
    const Json doc = RunJson("plain.wav rf.wav", dir.path);
    ASSERT_TRUE(doc.is_array()) << doc;
    const Json& rf = doc[1];
    ASSERT_FALSE(rf.contains("error")) << rf;
    EXPECT_EQ(rf["dataSize"], samples.size());
    EXPECT_EQ(rf["measuredFrames"], 1000);
    EXPECT_EQ(rf["riffSize"], 0xFFFFFFFFu);  // as the ds64 chunk stores it
    EXPECT_EQ(rf["ds64"], Json::parse(R"({"riffSize":4294967295,"dataSize":2000,"sampleCount":1000,"tableLength":1})"));
    EXPECT_FALSE(HasWarning(rf, "streamed-size")) << rf["warnings"];
    EXPECT_EQ(rf["qc"]["channels"], doc[0]["qc"]["channels"]);
}

// A recording over 4 GiB, its samples beyond the first made sparse: the
// sizes and counts are the 64-bit ones, and every sample is read. Reading
// 4 GiB is left to the native optimised build: the sanitizers and an
// emulator would read it many times slower.
TEST_F(Cli, ASparseRf64OverFourGiB) {
#if defined(TWR_SANITIZED)
    GTEST_SKIP() << "not under the sanitizers: they would read all 4 GiB many times slower";
#endif
    if (!std::string(TWR_RUN_PREFIX).empty()) GTEST_SKIP() << "not under an emulator: it would read all 4 GiB many times slower";
    TempDir dir;
    const uint64_t frames = (uint64_t{1} << 30) + 1000;  // 16-bit stereo: 4 GiB and 4000 bytes
    const uint64_t dataBytes = frames * 4;
    const std::string fmt = FmtBody({.channels = 2});
    const std::string head = PackSamples({30000, -30000, 100, -100}, 16);
    const std::string header = "RF64" + LE32(0xFFFFFFFF) + "WAVE" +
                               Chunk("ds64", LE(4 + 36 + 24 + 8 + dataBytes, 8) + LE(dataBytes, 8) + LE(frames, 8) + LE32(0)) +
                               Chunk("fmt ", fmt) + RawChunk("data", 0xFFFFFFFF, head);
    const std::string path = dir.Path("big.wav");
    WriteFile(path, header);
    std::error_code error;
    std::filesystem::resize_file(path, header.size() - head.size() + dataBytes, error);
    if (error) GTEST_SKIP() << "this file system holds no sparse file of 4 GiB: " << error.message();
    const Json doc = RunJson("big.wav", dir.path);
    ASSERT_TRUE(doc.is_array()) << doc;
    const Json& rf = doc[0];
    ASSERT_FALSE(rf.contains("error")) << rf;
    EXPECT_EQ(rf["dataSize"], dataBytes);
    EXPECT_EQ(rf["fileSize"], header.size() - head.size() + dataBytes);
    EXPECT_EQ(rf["measuredFrames"], frames);
    EXPECT_EQ(rf["frames"], frames);
    EXPECT_EQ(rf["warnings"].size(), 1u) << rf["warnings"];  // report-undefined alone
    for (size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(rf["qc"]["channels"][c]["samples"], frames);
        EXPECT_EQ(rf["qc"]["channels"][c]["max"], c == 0 ? 30000 : 0);
        EXPECT_EQ(rf["qc"]["channels"][c]["min"], c == 0 ? 0 : -30000);
        EXPECT_EQ(rf["qc"]["channels"][c]["zeroCrossings"], 0);
    }
}

// pathBytes: each byte outside well-formed UTF-8 as \xHH, each backslash
// doubled, and the path back from it; none for a path of valid UTF-8.
TEST(PathBytes, EscapesWhatUtf8DoesNotHoldAndReadsItBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"a.wav", ""},
        {"caf\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x8E\xB5.wav", ""},  // é, a CJK letter, an emoji
        {"a\\b.wav", ""},                                  // a backslash alone is valid UTF-8
        {"a\xFF.wav", "a\\xff.wav"},
        {"x\\y\xFE.wav", "x\\\\y\\xfe.wav"},
        {"\xC3", "\\xc3"},                                  // a sequence cut short
        {"\xE2\x82" "A", "\\xe2\\x82A"},
        {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                // a surrogate
        {"\xC0\xAF", "\\xc0\\xaf"},                         // overlong
        {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},       // past U+10FFFF
        {"caf\xE9\xC3\xA9", "caf\\xe9\xC3\xA9"},            // the valid sequence kept as it is
    };
    for (const auto& [path, bytes] : cases) {
        EXPECT_EQ(twr::cli::PathBytesText(path), bytes) << path;
        if (!bytes.empty()) EXPECT_EQ(twr::cli::PathFromBytesText(bytes), path) << bytes;
    }
}

// Two Latin-1 names that "path" shows alike: each line keeps its bytes, and
// resuming skips the one done and analyses the other.
TEST_F(Cli, LatinOneNamesResumeByTheirBytes) {
    TempDir dir;
    const std::string wav = SimpleWav({}, {1, 2, 3});
    WriteFile(dir.Path("a\xFF.wav"), wav);
    WriteFile(dir.Path("a\xFE.wav"), wav);
    CliResult first = Shell(kCli + " --jsonl -o out.jsonl " + Quote("a\xFF.wav"), dir.path);
    ASSERT_EQ(first.status, 0) << first.err;
    CliResult resumed =
        Shell(kCli + " --jsonl -o out.jsonl --skip-existing " + Quote("a\xFF.wav") + " " + Quote("a\xFE.wav"), dir.path);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_NE(resumed.err.find("wavreport: 1 input skipped, already done\n"), std::string::npos) << resumed.err;
    const std::string text = ReadFile(dir.Path("out.jsonl"));
    std::vector<Json> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(Json::parse(text.substr(at, end - at)));
    ASSERT_EQ(lines.size(), 2u) << text;
    EXPECT_EQ(lines[0]["path"], "a\xEF\xBF\xBD.wav");
    EXPECT_EQ(lines[0]["pathBytes"], "a\\xff.wav");
    EXPECT_EQ(lines[1]["path"], "a\xEF\xBF\xBD.wav");
    EXPECT_EQ(lines[1]["pathBytes"], "a\\xfe.wav");
    EXPECT_FALSE(lines[0].contains("error")) << text;
    // A path of valid UTF-8, and a failed input, have "pathBytes" only where needed.
    CliResult both = Shell(kCli + " --jsonl " + Quote("missing\xFF.wav") + " " + Quote("a\xFF.wav"), dir.path);
    const std::string out = both.out;
    const Json failed = Json::parse(out.substr(0, out.find('\n')));
    EXPECT_EQ(failed["pathBytes"], "missing\\xff.wav");
    EXPECT_TRUE(failed.contains("error"));
    WriteFile(dir.Path("b.wav"), wav);
    const Json plain = Json::parse(Shell(kCli + " --jsonl b.wav", dir.path).out);
    EXPECT_FALSE(plain.contains("pathBytes"));
}

#endif

}  // namespace
