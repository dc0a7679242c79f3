// What the tool adds to an error line: what a file is when it is not a WAV,
// why an input or output could not be opened; the outputs it refuses to name
// as recordings; and the header's chunks in the JSON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli_shell.h"
#include "format_sniff.h"
#include "wav_analysis.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

const std::string kNotRiff = "Error: Not a valid WAV file (RIFF signature not found)\n";

// The first bytes of each format the sniff tells, built here.
struct SniffCase {
    const char* file;
    std::string bytes;
    const char* name;         // the JSON's "detected"; null: nothing said
    const char* description;  // the note's text
};

std::vector<SniffCase> SniffCases() {
    const std::string z(64, '\0');
    return {
        {"a.flac", "fLaC" + std::string("\0\0\0\x22", 4) + z, "FLAC", "a FLAC file"},
        {"tagged.mp3", "ID3\x04" + z, "MP3", "an MP3 file"},
        // MPEG-1 Layer III, 128 kb/s, 44.1 kHz.
        {"bare.mp3", "\xFF\xFB\x90\x64" + z, "MP3", "an MP3 file"},
        {"layer2.mp2", "\xFF\xFD\x90\x64" + z, "MPEG audio", "an MPEG audio file"},
        {"a.aac", "\xFF\xF1\x50\x80" + z, "AAC", "an AAC (ADTS) file"},
        {"a.ogg", "OggS" + std::string(24, '\0') + "\x01vorbis" + z, "Ogg Vorbis", "an Ogg Vorbis file"},
        {"a.opus", "OggS" + std::string(24, '\0') + "OpusHead" + z, "Ogg Opus", "an Ogg Opus file"},
        {"other.ogg", "OggS" + z, "Ogg", "an Ogg file"},
        {"a.aiff", "FORM" + LE32(100) + "AIFF" + z, "AIFF", "an AIFF file"},
        {"a.aifc", "FORM" + LE32(100) + "AIFC" + z, "AIFF-C", "an AIFF-C file"},
        {"a.caf", "caff" + LE16(0x100) + LE16(0) + z, "CAF", "a CAF file"},
        {"a.w64", std::string("riff\x2E\x91\xCF\x11\xA5\xD6\x28\xDB\x04\xC1\x00\x00", 16) + z, "Wave64", "a Wave64 file"},
        {"a.m4a", LE32(0x20000000) + "ftypM4A " + z, "M4A", "an M4A file"},
        {"a.mp4", LE32(0x20000000) + "ftypisom" + z, "MP4", "an MP4 file"},
        {"a.mov", LE32(0x14000000) + "ftypqt  " + z, "QuickTime", "a QuickTime file"},
        {"notes.wav", "Take 3: room tone, then the \xC3\xA9tude.\r\n\tsecond line\n", "text", "a text file"},
        {"bom.txt", "\xEF\xBB\xBFwith a byte-order mark\n", "text", "a text file"},
        // Not told: binary bytes, a "riff" that is not Wave64, a sync word with a reserved layer field.
        {"noise.bin", std::string("\x01\x02\x03\x04\x00\x80\x90", 7) + z, nullptr, nullptr},
        {"lower.wav", "riff" + z, nullptr, nullptr},
        {"sync.bin", "\xFF\xFB\xF0\x00" + z, nullptr, nullptr},
    };
}

TEST(FormatSniff, TellsEachFormatByItsFirstBytes) {
    for (const SniffCase& c : SniffCases()) {
        SCOPED_TRACE(c.file);
        const auto bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
        const twr::SniffedFormat f = twr::SniffFormat(bytes, c.bytes.size());
        EXPECT_EQ(f.name ? std::string(f.name) : "", c.name ? c.name : "");
        EXPECT_EQ(f.description ? std::string(f.description) : "", c.description ? c.description : "");
        // A mark cut short is not taken for its format (two bytes may be text).
        const twr::SniffedFormat cut = twr::SniffFormat(bytes, 2);
        if (c.name && std::string(c.name) != "text") EXPECT_NE(cut.name ? std::string(cut.name) : "", c.name);
    }
}

// The error line stays as the exported entry and the text report print it;
// the tool adds the note, and the JSON "detected".
TEST_F(Cli, SaysWhatAFileIsWhenItIsNotAWav) {
    TempDir dir;
    for (const SniffCase& c : SniffCases()) {
        SCOPED_TRACE(c.file);
        WriteFile(dir.Path(c.file), c.bytes);
        const std::string note = c.name ? std::string(c.file) + ": note: " + c.description + "\n" : "";
        const twr::RunOutcome library = twr::AnalyseAndReport(dir.Path(c.file).c_str(), dir.Path("lib.txt").c_str());
        EXPECT_EQ(library.line, kNotRiff);

        const CliResult single = Shell(kCli + " " + Quote(c.file) + " out.txt", dir.path);
        EXPECT_EQ(single.status, 1);
        EXPECT_EQ(single.err, kNotRiff + note);
        const CliResult batch = Shell(kCli + " -d out " + Quote(c.file), dir.path);
        EXPECT_EQ(WithoutSummary(batch.err),
                  c.file + (": " + kNotRiff) + note + "wavreport: 0 reports written, 1 file failed\n");
        const CliResult json = Shell(kCli + " --json " + Quote(c.file), dir.path);
        EXPECT_EQ(WithoutSummary(json.err), c.file + (": " + kNotRiff) + note);
        const auto object = nlohmann::ordered_json::parse(json.out).at(0);
        EXPECT_EQ(object.at("error"), "Not a valid WAV file (RIFF signature not found)");
        if (c.name) EXPECT_EQ(object.at("detected"), c.name);
        else EXPECT_FALSE(object.contains("detected"));
        EXPECT_FALSE(object.contains("reason"));
    }
}

// Files that ffmpeg makes, where it is installed: the real thing, not only
// the bytes built above.
TEST_F(Cli, SaysWhatFilesMadeByFfmpegAre) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"-c:a flac t.flac", "t.flac: note: a FLAC file\n"},
        {"-c:a libmp3lame t.mp3", "t.mp3: note: an MP3 file\n"},
        {"-c:a libvorbis t.ogg", "t.ogg: note: an Ogg Vorbis file\n"},
        {"-c:a pcm_s16be t.aiff", "t.aiff: note: an AIFF file\n"},
        {"-c:a pcm_s16le t.caf", "t.caf: note: a CAF file\n"},
        {"-c:a pcm_s16le -f w64 t.w64", "t.w64: note: a Wave64 file\n"},
        {"-c:a aac t.m4a", "t.m4a: note: an M4A file\n"},
    };
    for (const auto& [args, note] : cases) {
        SCOPED_TRACE(args);
        const std::string make = "ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=0.2 " + std::string(args);
        if (Shell(make, dir.path).status != 0) {
            ADD_FAILURE() << "ffmpeg could not make the file";
            continue;
        }
        const std::string file = std::string(args).substr(std::string(args).rfind(' ') + 1);
        EXPECT_EQ(Shell(kCli + " " + file + " out.txt", dir.path).err, kNotRiff + note);
    }
}

// The lines and the JSON of an input that cannot be opened: the error line as
// the exported entry prints it, then the system's reason, and "reason".
void ExpectReason(const TempDir& dir, const std::string& input, const std::string& reason, bool inBatch) {
    SCOPED_TRACE(input);
    const std::string error = "Error: Could not open file '" + input + "'\n";
    const std::string note = input + ": note: " + reason + "\n";
    EXPECT_EQ(twr::AnalyseAndReport(dir.Path(input).c_str(), dir.Path("lib.txt").c_str()).line,
              "Error: Could not open file '" + dir.Path(input) + "'\n");
    const CliResult single = Shell(kCli + " " + input + " out.txt", dir.path);
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(single.err, error + note);
    if (!inBatch) return;
    const CliResult jsonl = Shell(kCli + " --jsonl a.wav " + input, dir.path);
    EXPECT_EQ(WithoutSummary(jsonl.err), input + ": " + error + note);
    const auto object = nlohmann::ordered_json::parse(jsonl.out.substr(jsonl.out.find('\n') + 1));
    EXPECT_EQ(object.at("error"), error.substr(7, error.size() - 8));
    EXPECT_EQ(object.at("reason"), reason);
    EXPECT_FALSE(object.contains("detected"));
}

TEST_F(Cli, SaysWhyAFileCouldNotBeOpened) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({}, {1, 2}));
    std::filesystem::create_directories(dir.Path("folder.wav"));
    std::filesystem::create_directories(dir.Path("outdir"));
    std::filesystem::create_directories(dir.Path("reports/a.txt"));  // where -d would write a.wav's report
    ExpectReason(dir, "missing.wav", "No such file or directory", true);
    ExpectReason(dir, "no/such/folder/a.wav", "No such file or directory", true);
    ExpectReason(dir, "a.wav/below.wav", "Not a directory", true);
    // A batch takes a folder for a folder of inputs; only the single-file form fails it.
    ExpectReason(dir, "folder.wav", "Is a directory", false);

    // Outputs: the note names the output it is about.
    const std::pair<std::string, std::string> outputs[] = {
        {"a.wav outdir", "Error: Could not create output file 'outdir'\noutdir: note: Is a directory\n"},
        {"a.wav no/such/a.txt",
         "Error: Could not create output file 'no/such/a.txt'\nno/such/a.txt: note: No such file or directory\n"},
        {"--json -o outdir a.wav", "Error: Could not create output file 'outdir'\noutdir: note: Is a directory\n"},
        {"-d reports a.wav", "a.wav: Error: Could not create output file 'reports/a.txt'\n"
                             "reports/a.txt: note: Is a directory\nwavreport: 0 reports written, 1 file failed\n"},
        {"--jsonl -o no/such/a.jsonl a.wav",
         "Error: Could not create output file 'no/such/a.jsonl'\nno/such/a.jsonl: note: No such file or directory\n"},
    };
    for (const auto& [args, err] : outputs) {
        const CliResult r = Shell(kCli + " " + args, dir.path);
        EXPECT_EQ(r.status, 1) << args;
        EXPECT_EQ(WithoutSummary(r.err), err) << args;
    }
}

TEST_F(Cli, SaysAnUnreadableFileIsDenied) {
    TempDir dir;
    WriteFile(dir.Path("a.wav"), SimpleWav({}, {1, 2}));
    WriteFile(dir.Path("locked.wav"), SimpleWav({}, {1, 2}));
    std::filesystem::permissions(dir.Path("locked.wav"), std::filesystem::perms::none);
    if (access(dir.Path("locked.wav").c_str(), R_OK) == 0) GTEST_SKIP() << "root reads a file without read permission";
    ExpectReason(dir, "locked.wav", "Permission denied", true);
}

std::string Usage(const std::string& message) {
    return "wavreport: " + message + "\nTry 'wavreport --help' for more information.\n";
}

// An output named as a recording is refused before anything is read or
// written, unless it already is one (its own line and status, as before).
TEST_F(Cli, NeverNamesAReportAsARecording) {
    TempDir dir;
    const std::string wav = SimpleWav({}, {1, 2});
    const std::string single = "' as a recording; name it .txt, or write the reports of several inputs with -d DIR";
    struct Case {
        std::string args;
        int status;
        std::string err;
        const char* untouched;  // a file the run must leave as it was (or absent)
    };
    const Case cases[] = {
        {"a.wav new.wav", 2, Usage("the report would be named 'new.wav" + single), "new.wav"},
        {"a.wav NEW.WAVE", 2, Usage("the report would be named 'NEW.WAVE" + single), "NEW.WAVE"},
        {"a.wav take.Rf64", 2, Usage("the report would be named 'take.Rf64" + single), "take.Rf64"},
        {"-q a.wav take.bw64", 2, Usage("the report would be named 'take.bw64" + single), "take.bw64"},
        {"missing.wav new.wav", 2, Usage("the report would be named 'new.wav" + single), "new.wav"},
        // A file there that is not a recording is not replaced either.
        {"a.wav notes.wav", 2, Usage("the report would be named 'notes.wav" + single), "notes.wav"},
        {"a.wav rec.wav", 1, "Error: Output file 'rec.wav' is a WAV file; not replacing it\n", "rec.wav"},
        {"a.wav a.wav", 1, "Error: Output file 'a.wav' is the input file\n", "a.wav"},
        {"--json -o doc.wav a.wav", 2, Usage("the JSON output would be named 'doc.wav' as a recording; name it .json"), "doc.wav"},
        {"--jsonl -o doc.WAV a.wav", 2, Usage("the JSON Lines output would be named 'doc.WAV' as a recording; name it .jsonl"), "doc.WAV"},
        {"--csv -o doc.wave a.wav", 2, Usage("the CSV output would be named 'doc.wave' as a recording; name it .csv"), "doc.wave"},
        {"--json -o notes.wav a.wav", 2, Usage("the JSON output would be named 'notes.wav' as a recording; name it .json"), "notes.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        for (const char* name : {"new.wav", "NEW.WAVE", "take.Rf64", "take.bw64", "doc.wav", "doc.WAV", "doc.wave"})
            std::filesystem::remove(dir.Path(name));
        WriteFile(dir.Path("a.wav"), wav);
        WriteFile(dir.Path("rec.wav"), wav);
        WriteFile(dir.Path("notes.wav"), "notes, not a recording\n");
        const bool existed = FileExists(dir.Path(c.untouched));
        const std::string before = existed ? ReadFile(dir.Path(c.untouched)) : "";
        const CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(FileExists(dir.Path(c.untouched)), existed);
        if (existed) EXPECT_EQ(ReadFile(dir.Path(c.untouched)), before);
    }
    // Other names and standard output are written as before.
    for (const char* args : {"a.wav a.txt", "a.wav a.wav.txt", "a.wav wav", "a.wav -", "--json -o a.json a.wav",
                             "--csv -o - a.wav"}) {
        const CliResult r = Shell(kCli + " -q " + args, dir.path);
        EXPECT_EQ(r.status, 0) << args << r.err;
    }
}

// The header's members as the JSON gives them (the reading itself is tested
// with the metadata reader).
TEST_F(Cli, TheJsonHoldsTheWholeHeader) {
    TempDir dir;
    std::string bext = std::string(256, '\0') + std::string(32, '\0') + std::string(32, '\0') + "2027-01-02" +
                       "10:00:00" + LE(96000, 8) + LE16(2) + std::string(1, '\x2A') + std::string(63, '\0') +
                       LE16(static_cast<uint16_t>(-2300)) + LE16(520) + LE16(static_cast<uint16_t>(-100)) +
                       LE16(0x7FFF) + LE16(0x7FFF);
    bext = bext + std::string(602 - bext.size(), '\0') + "A=PCM,F=48000\r\n";
    const std::string md5("\xDE\xAD\xBE\xEF\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 16);
    const std::string bytes =
        Riff(Chunk("fmt ", FmtBody({})) + Chunk("bext", bext) + Chunk("iXML", "<BWFXML/>") +
             Chunk("cue ", LE32(1) + LE32(1) + LE32(2) + "data" + LE32(0) + LE32(0) + LE32(2)) +
             Chunk("LIST", "adtl" + Chunk("labl", LE32(1) + std::string("Start\0", 6))) +
             Chunk("smpl", std::string(28, '\0') + LE32(1) + LE32(0) + LE32(1) + LE32(0) + LE32(0) + LE32(3) + LE32(0) +
                               LE32(0)) +
             Chunk("PEAK", LE32(1) + LE32(0) + LE32(0x3F000000) + LE32(1)) + Chunk("MD5 ", md5) +
             Chunk("data", PackSamples({1, 2, 3, 4}, 16)));
    WriteFile(dir.Path("rich.wav"), bytes);
    const CliResult r = Shell(kCli + " --json rich.wav", dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto h = nlohmann::ordered_json::parse(r.out).at(0).at("qc").at("header");
    EXPECT_EQ(h.at("bext").at("version"), 2);
    EXPECT_EQ(h.at("bext").at("umid"), "2a" + std::string(126, '0'));
    EXPECT_EQ(h.at("bext").at("loudnessValue"), -23.0);
    EXPECT_EQ(h.at("bext").at("loudnessRange"), 5.2);
    EXPECT_EQ(h.at("bext").at("maxTruePeakLevel"), -1.0);
    EXPECT_TRUE(h.at("bext").at("maxMomentaryLoudness").is_null());
    EXPECT_EQ(h.at("bext").at("codingHistory"), "A=PCM,F=48000\r\n");
    EXPECT_EQ(h.at("chunkCount"), 9);
    ASSERT_EQ(h.at("chunks").size(), 9u);
    EXPECT_EQ(h.at("chunks").at(0), nlohmann::ordered_json::parse(R"({"id": "fmt ", "offset": 12, "size": 16})"));
    EXPECT_EQ(h.at("chunks").at(4).at("listType"), "adtl");
    EXPECT_FALSE(h.at("chunks").at(3).contains("listType"));
    EXPECT_EQ(h.at("iXML"), nlohmann::ordered_json::parse(R"({"size": 9, "text": "<BWFXML/>", "truncated": false})"));
    EXPECT_TRUE(h.at("axml").is_null());
    EXPECT_EQ(h.at("cueCount"), 1);
    EXPECT_EQ(h.at("cuePoints").at(0).at("position"), 2);
    EXPECT_EQ(h.at("labels").at(0), nlohmann::ordered_json::parse(R"({"type": "labl", "cueId": 1, "text": "Start"})"));
    EXPECT_EQ(h.at("sampler").at("loops").at(0).at("end"), 3);
    EXPECT_EQ(h.at("peak").at("channels").at(0), nlohmann::ordered_json::parse(R"({"value": 0.5, "position": 1})"));
    EXPECT_EQ(h.at("md5"), "deadbeef000102030405060708090a0b");

    // A file without them: nulls and empty lists; the other forms still read it.
    WriteFile(dir.Path("plain.wav"), SimpleWav({}, {1, 2}));
    const auto plain = nlohmann::ordered_json::parse(Shell(kCli + " --json plain.wav", dir.path).out).at(0);
    const auto& p = plain.at("qc").at("header");
    for (const char* member : {"bext", "iXML", "axml", "cueCount", "sampler", "peak", "md5"})
        EXPECT_TRUE(p.at(member).is_null()) << member;
    EXPECT_EQ(p.at("chunks").size(), 2u);
    EXPECT_TRUE(p.at("cuePoints").empty());
    EXPECT_FALSE(plain.contains("detected"));
    EXPECT_FALSE(plain.contains("reason"));
    const CliResult csv = Shell(kCli + " --csv rich.wav plain.wav", dir.path);
    EXPECT_EQ(csv.status, 0) << csv.err;
    // The text report of the file is written as any other.
    EXPECT_EQ(Shell(kCli + " rich.wav rich.txt", dir.path).status, 0);
}

}  // namespace
