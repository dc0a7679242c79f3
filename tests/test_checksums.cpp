// --checksum, the "MD5 " chunk verified, and --manifest: the digests checked
// against the coreutils and xxHash tools run on the very bytes, and the
// manifest checked by sha256sum -c itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_shell.h"
#include "test_support.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include <nlohmann/json.hpp>

#include "checksums.h"
#include "file_identity.h"
#include "quality_run.h"
#endif

using namespace wavtest;

namespace {

#if defined(TWR_CLI)

using Json = nlohmann::ordered_json;

// The digest a tool prints for a file: the first word of its line.
std::string ToolDigest(const std::string& tool, const std::string& path) {
    const CliResult r = Shell(tool + " " + Quote(path));
    EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
    return r.out.substr(0, r.out.find(' '));
}

std::string Bytes(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<int64_t> Ramp(size_t n) {
    std::vector<int64_t> s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<int64_t>((i * 7919) % 60000) - 30000);
    return s;
}

class Checksums : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        if (IsSkipped()) return;
        const CliResult probe = Shell(kCli + " --jsonl --checksum md5 /dev/null");
        if (probe.status == 2 && probe.err.find("libcrypto") != std::string::npos)
            GTEST_SKIP() << "wavreport is built without checksums: " << probe.err;
        if (Shell("command -v xxhsum").status != 0) GTEST_SKIP() << "xxhsum (Debian's xxhash) is not installed";
    }

    // The object of one file analysed with the given options.
    Json Analyse(const std::string& path, const std::string& options, int expectStatus = 0, std::string* err = nullptr) {
        const CliResult r = Shell(kCli + " --jsonl " + options + " " + Quote(path));
        EXPECT_EQ(r.status, expectStatus) << r.err;
        if (err) *err = r.err;
        return Json::parse(r.out);
    }
    TempDir dir;
};

struct DigestCase {
    const char* alg;
    const char* tool;
};
const DigestCase kTools[] = {{"md5", "md5sum"}, {"sha1", "sha1sum"}, {"sha256", "sha256sum"}, {"xxh128", "xxhsum -H2"}};

// Files whose audio data is not simply the bytes after "data": an odd size
// with its pad byte and a chunk after it, a frame cut short, a data chunk cut
// short by the end of the file, and one large enough that its digests are
// taken on threads of their own.
struct FileCase {
    const char* name;
    std::string file;
    std::string payload;  // the audio data the file holds
};

// 65 MiB and more: its digests on threads of their own.
FileCase LargeCase() {
    Format stereo;
    stereo.channels = 2;
    std::string large;
    const std::string block = PackSamples(Ramp(1 << 16), 16);
    while (large.size() < (65u << 20)) large += block;
    large += PackSamples(Ramp(3), 16);
    return {"large", Riff(Chunk("fmt ", FmtBody(stereo)) + Chunk("data", large) + Chunk("junk", "tail")), large};
}

std::vector<FileCase> FileCases() {
    std::vector<FileCase> cases;
    Format mono8;
    mono8.bitsPerSample = 8;
    const std::string odd = PackSamples({1, 2, 3, 4, 5}, 8);
    cases.push_back({"odd-size-then-chunk", Riff(Chunk("fmt ", FmtBody(mono8)) + Chunk("data", odd) + Chunk("LIST", "INFOjunk")), odd});
    Format stereo;
    stereo.channels = 2;
    const std::string partial = PackSamples(Ramp(100), 16) + "\x01\x02\x03";  // part of one more frame
    cases.push_back({"partial-frame", Riff(Chunk("fmt ", FmtBody(stereo)) + Chunk("data", partial)), partial});
    const std::string whole = PackSamples(Ramp(1000), 16);
    const std::string cut = Riff(Chunk("fmt ", FmtBody(stereo)) + Chunk("data", whole));
    cases.push_back({"truncated", cut.substr(0, cut.size() - 999), whole.substr(0, whole.size() - 999)});
    cases.push_back(LargeCase());
    // Samples the text report does not read are digested all the same.
    std::string wide;
    for (int i = 0; i < 4000; ++i) wide += static_cast<char>((i * 37) & 0xFF);
    Format float64 = stereo, int36 = stereo;
    float64.formatCode = 3, float64.bitsPerSample = 64;
    int36.bitsPerSample = 36, int36.blockAlign = 10;
    cases.push_back({"float64", Riff(Chunk("fmt ", FmtBody(float64)) + Chunk("data", wide)), wide});
    cases.push_back({"int36", Riff(Chunk("fmt ", FmtBody(int36)) + Chunk("data", wide)), wide});
    return cases;
}

// A build without the libraries refuses --checksum, naming them; others take it.
TEST_F(Cli, ChecksumRefusedOnlyWithoutTheLibraries) {
    const CliResult r = Shell(kCli + " --jsonl --checksum md5 /dev/null");
    if (r.status == 2) {
        EXPECT_NE(r.err.find("it was made without OpenSSL's libcrypto and xxHash): --checksum is not available"),
                  std::string::npos)
            << r.err;
    } else {
        EXPECT_EQ(r.status, 1) << r.err;  // taken: /dev/null is no recording
        EXPECT_NE(r.out.find("\"error\""), std::string::npos) << r.out;
    }
}

TEST_F(Checksums, WholeFileAndAudioDataMatchTheTools) {
    std::string algs;
    for (const DigestCase& d : kTools) algs += (algs.empty() ? "" : ",") + std::string(d.alg);
    for (const FileCase& c : FileCases()) {
        const std::string path = dir.Path(std::string(c.name) + ".wav"), data = dir.Path(std::string(c.name) + ".data");
        WriteFile(path, c.file);
        WriteFile(data, c.payload);
        const Json object = Analyse(path, "--checksum " + algs);
        for (const DigestCase& d : kTools) {
            EXPECT_EQ(object["fileChecksums"][d.alg], ToolDigest(d.tool, path)) << c.name << " " << d.alg;
            EXPECT_EQ(object["audioChecksums"][d.alg], ToolDigest(d.tool, data)) << c.name << " " << d.alg;
        }
        EXPECT_EQ(object["md5Chunk"]["state"], "none") << c.name;
    }
}

// A file with an "MD5 " chunk: the state, the warning, the check.
TEST_F(Checksums, Md5ChunkIsVerified) {
    Format f;
    f.channels = 2;
    const std::string payload = PackSamples(Ramp(2000), 16);
    WriteFile(dir.Path("payload"), payload);
    const std::string md5 = ToolDigest("md5sum", dir.Path("payload"));
    std::string wrong = md5;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    const std::string fmt = Chunk("fmt ", FmtBody(f));
    struct Case {
        const char* name;
        std::string file;
        const char* state;
        int status;  // with --check md5
        bool warned;
    } cases[] = {
        {"matching", Riff(fmt + Chunk("MD5 ", Bytes(md5)) + Chunk("data", payload)), "verified", 0, false},
        {"after-data", Riff(fmt + Chunk("data", payload) + Chunk("MD5 ", Bytes(md5))), "verified", 0, false},
        {"mismatched", Riff(fmt + Chunk("MD5 ", Bytes(wrong)) + Chunk("data", payload)), "failed", 3, true},
        {"short-chunk", Riff(fmt + Chunk("MD5 ", Bytes(md5).substr(0, 8)) + Chunk("data", payload)), "unable", 3, false},
        {"data-cut-short", Riff(fmt + Chunk("MD5 ", Bytes(md5)) + Chunk("data", payload)).substr(0, 3000), "unable", 3, false},
        {"no-chunk", Riff(fmt + Chunk("data", payload)), "none", 0, false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path(std::string(c.name) + ".wav");
        WriteFile(path, c.file);
        std::string err;
        // --check md5 alone verifies the chunk, and shows no digests.
        const Json checked = Analyse(path, "--check md5", c.status, &err);
        EXPECT_EQ(checked["md5Chunk"]["state"], c.state) << c.name;
        EXPECT_FALSE(checked.contains("fileChecksums")) << c.name;
        EXPECT_EQ(err.find("check failed: md5 (") != std::string::npos, c.status == 3) << c.name << err;
        EXPECT_EQ(err.find("warning: md5-mismatch: ") != std::string::npos, c.warned) << c.name << err;
        // A failed file still gets its whole record.
        EXPECT_TRUE(checked["qc"].is_object()) << c.name;
        const Json summed = Analyse(path, "--checksum sha256", 0);
        EXPECT_EQ(summed["md5Chunk"]["state"], c.state) << c.name;
        if (std::string(c.state) != "none" && std::string(c.state) != "unable") {
            EXPECT_EQ(summed["md5Chunk"]["computed"], md5) << c.name;
            EXPECT_EQ(summed["md5Chunk"]["stored"], std::string(c.name) == "mismatched" ? wrong : md5) << c.name;
        }
    }
}

// Names with a space, a newline and a backslash, checked by sha256sum -c.
TEST_F(Checksums, ManifestIsCheckedBySha256sum) {
    Format f;
    const std::vector<std::string> names = {"plain.wav", "with space.wav", "new\nline.wav", "back\\slash.wav",
                                            "100%.wav"};
    std::string args;
    for (size_t i = 0; i < names.size(); ++i) {
        WriteFile(dir.Path(names[i]), SimpleWav(f, Ramp(100 + i)));
        args += " " + Quote(names[i]);
    }
    const CliResult r = Shell(kCli + " --jsonl -o out.jsonl --checksum sha256,md5 --manifest m.sha256" + args, dir.path);
    ASSERT_EQ(r.status, 0) << r.err;
    const CliResult check = Shell("sha256sum -c --strict m.sha256", dir.path);
    EXPECT_EQ(check.status, 0) << check.out << check.err << ReadFile(dir.Path("m.sha256"));
    EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), static_cast<long>(names.size())) << check.out;
    // A changed byte is found by it too: the manifest is of these bytes.
    std::string changed = ReadFile(dir.Path("plain.wav"));
    changed.back() ^= 1;
    WriteFile(dir.Path("plain.wav"), changed);
    EXPECT_NE(Shell("sha256sum -c --strict m.sha256", dir.path).status, 0);

    // A run that is not whole (an input was its own output) leaves the
    // earlier manifest as it was.
    const std::string before = ReadFile(dir.Path("m.sha256"));
    WriteFile(dir.Path("list"), "with space.wav\nout.jsonl\n");
    const CliResult partial =
        Shell(kCli + " --jsonl -o out.jsonl --checksum sha256 --manifest m.sha256 --files-from list", dir.path);
    EXPECT_EQ(partial.status, 1) << partial.err;
    EXPECT_EQ(ReadFile(dir.Path("m.sha256")), before);

    // BagIt's escapes: CR, LF and % percent-encoded, nothing else.
    const CliResult bag =
        Shell(kCli + " --jsonl -o out.jsonl --checksum md5 --manifest-format bagit --manifest m.bag" + args, dir.path);
    ASSERT_EQ(bag.status, 0) << bag.err;
    const std::string manifest = ReadFile(dir.Path("m.bag"));
    EXPECT_NE(manifest.find("  new%0Aline.wav\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("  back\\slash.wav\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("  100%25.wav\n"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(ToolDigest("md5sum", dir.Path("with space.wav")) + "  with space.wav\n"), std::string::npos)
        << manifest;
}

// --verify-manifest: a changed byte fails the check, a missing file is an
// error, a line that is not a manifest's is told; the rest pass.
TEST_F(Checksums, VerifyManifestFindsChangesMissingFilesAndStrayLines) {
    Format f;
    const std::vector<std::string> names = {"same.wav", "changed.wav", "gone.wav", "odd\\name.wav"};
    std::string args;
    for (size_t i = 0; i < names.size(); ++i) {
        WriteFile(dir.Path(names[i]), SimpleWav(f, Ramp(50 + i)));
        args += " " + Quote(names[i]);
    }
    ASSERT_EQ(Shell(kCli + " -q --jsonl -o made.jsonl --checksum xxh128 --manifest m.xxh" + args, dir.path).status, 0);
    // The tool's own reading of its manifest matches xxhsum's.
    const CliResult xxh = Shell("xxhsum -c m.xxh", dir.path);
    EXPECT_EQ(xxh.status, 0) << xxh.out << xxh.err;
    const std::string verify = kCli + " --jsonl -o checked.jsonl --checksum xxh128 --verify-manifest m.xxh";
    const CliResult clean = Shell(verify, dir.path);
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_NE(clean.err.find("wavreport: files that failed checksum: 0\n"), std::string::npos) << clean.err;

    std::string changed = ReadFile(dir.Path("changed.wav"));
    changed[changed.size() - 2] ^= 0x40;
    WriteFile(dir.Path("changed.wav"), changed);
    const CliResult found = Shell(verify, dir.path);
    EXPECT_EQ(found.status, 3) << found.err;
    EXPECT_NE(found.err.find("changed.wav: check failed: checksum (xxh128 " + ToolDigest("xxhsum -H2", dir.Path("changed.wav")) +
                             ", the manifest's "),
              std::string::npos)
        << found.err;
    EXPECT_EQ(found.err.find("same.wav: check failed"), std::string::npos) << found.err;

    std::remove(dir.Path("gone.wav").c_str());
    WriteFile(dir.Path("m.xxh"), ReadFile(dir.Path("m.xxh")) + "not a line\n");
    const CliResult missing = Shell(verify, dir.path);
    EXPECT_EQ(missing.status, 1) << missing.err;
    EXPECT_NE(missing.err.find("gone.wav: Error: "), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("wavreport: m.xxh:5: not a line"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("changed.wav: check failed: checksum"), std::string::npos) << missing.err;
    // Every listed file has its record, the one with a backslash included.
    const std::string lines = ReadFile(dir.Path("checked.jsonl"));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
    EXPECT_NE(lines.find("\"odd\\\\name.wav\""), std::string::npos) << lines;
}

TEST_F(Checksums, UsageErrors) {
    WriteFile(dir.Path("a.wav"), SimpleWav(Format{}, Ramp(10)));
    const std::string a = Quote(dir.Path("a.wav"));
    const struct {
        std::string args;
        const char* says;
    } cases[] = {
        {"--jsonl --checksum crc32 " + a, "unknown checksum 'crc32'"},
        {"--jsonl --checksum md5,md5 " + a, "given twice"},
        {"--checksum md5 " + a + " out.txt", "--checksum goes with"},
        {"--jsonl --manifest m " + a, "--manifest needs --checksum"},
        {"--jsonl --checksum md5 --manifest-format bagit " + a, "--manifest-format goes with --manifest"},
        {"--jsonl --verify-manifest m " + a, "--verify-manifest needs --checksum"},
        {"--jsonl --checksum md5 --verify-manifest m " + a, "--verify-manifest takes no INPUT"},
        {"--jsonl --checksum md5 --manifest-format tar --manifest m " + a, "unknown manifest format"},
        {"--jsonl -o " + Quote(dir.Path("o.jsonl")) + " --skip-existing --checksum md5 --manifest m " + a,
         "--manifest does not go with --skip-existing"},
        {"--jsonl --checksum md5 --manifest " + a + " " + a, "would overwrite the input"},
    };
    for (const auto& c : cases) {
        const CliResult r = Shell(kCli + " " + c.args, dir.path);
        EXPECT_EQ(r.status, 2) << c.args << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << r.err;
    }
    EXPECT_FALSE(FileExists(dir.Path("m")));
}

// The CSV has the digest columns only when asked for.
TEST_F(Checksums, CsvColumnsOnlyWithChecksum) {
    WriteFile(dir.Path("a.wav"), SimpleWav(Format{}, Ramp(10)));
    const CliResult plain = Shell(kCli + " --csv " + Quote(dir.Path("a.wav")));
    EXPECT_EQ(plain.out.find("fileSha256"), std::string::npos);
    const CliResult summed = Shell(kCli + " --csv --checksum sha256 " + Quote(dir.Path("a.wav")));
    ASSERT_EQ(summed.status, 0) << summed.err;
    EXPECT_NE(summed.out.find(",fileMd5,fileSha1,fileSha256,fileXxh128,audioMd5,"), std::string::npos) << summed.out;
    EXPECT_NE(summed.out.find("," + ToolDigest("sha256sum", dir.Path("a.wav")) + ",,"), std::string::npos) << summed.out;
    EXPECT_NE(summed.out.find(",none,"), std::string::npos) << summed.out;
}

// A source that lends the data chunk's bytes from a copy of the file, and,
// as a source may, spoils what lies more than kViewLastsBytes behind the
// block it lends next, and all of it when the pass ends. It lends no block
// of every `readEvery` (when not 0): the pass reads those, and hands on copies.
struct SpoilingLender {
    std::string bytes;  // the file, and the slack lent bytes are followed by
    size_t readEvery = 0;
    bool lends = true;
    twr::ByteSource stream{};
    uint64_t spoiled = 0, begin = 0, end = 0;
    size_t views = 0;

    void Spoil(uint64_t upTo) {
        for (; spoiled < upTo; ++spoiled) bytes[spoiled] ^= 0x5A;
    }
    static const unsigned char* View(void* self, uint64_t offset, size_t size) {
        auto& s = *static_cast<SpoilingLender*>(self);
        if (offset < s.begin || offset + size > s.end || (s.readEvery && ++s.views % s.readEvery == 0)) return nullptr;
        if (offset > twr::kViewLastsBytes) s.Spoil(offset - twr::kViewLastsBytes);
        return reinterpret_cast<const unsigned char*>(s.bytes.data()) + offset;
    }
    static size_t Read(void* self, uint64_t offset, unsigned char* buffer, size_t size) {
        auto& s = *static_cast<SpoilingLender*>(self);
        return s.stream.read(s.stream.context, offset, buffer, size);
    }
    static twr::ByteSource Begin(void* context, const twr::InputFile&, const twr::ByteSource& stream, uint64_t offset,
                            uint64_t size, unsigned) {
        auto& s = *static_cast<SpoilingLender*>(context);
        s.stream = stream, s.begin = offset, s.end = offset + size;
        return twr::ByteSource{&s, Read, s.lends ? View : nullptr};
    }
    static void End(void* context) {
        auto& s = *static_cast<SpoilingLender*>(context);
        s.Spoil(s.end);
    }
};

// The digests read the blocks lent in place, not copies of them, on threads
// that lag behind the reading thread no further than the source keeps the
// bytes lent: every digest is the one of the file's bytes, though the source
// spoils them once they are released.
TEST(LentChecksums, DigestsReadLentBlocksInPlaceWithinTheLendingWindow) {
    if (!twr::cli::HaveChecksums()) GTEST_SKIP() << twr::cli::kNoChecksums;
    const FileCase large = LargeCase();
    TempDir dir;
    const std::string path = dir.Path("large.wav");
    WriteFile(path, large.file);
    // Bytes the pass does not hand on: the header, the chunk after the data,
    // and the sample of the last frame, which is cut short.
    const uint64_t outside = large.file.size() - large.payload.size() + large.payload.size() % 4;
    const std::vector<twr::cli::DigestKind> kinds = {twr::cli::DigestKind::Md5, twr::cli::DigestKind::Sha1,
                                                     twr::cli::DigestKind::Sha256, twr::cli::DigestKind::Xxh128};
    const struct {
        const char* name;
        bool lends;
        size_t readEvery;
        bool quality;  // the blocks pass through the quality pass first, as in the tool
    } cases[] = {
        {"every block lent", true, 0, false},
        {"every block lent, beside the quality pass", true, 0, true},
        {"two blocks of three lent", true, 3, false},
        {"no block lent", false, 0, false},
    };
    for (const auto& c : cases) {
        SpoilingLender lender;
        lender.bytes = large.file + std::string(twr::kViewSlack, '\0');
        lender.lends = c.lends;
        lender.readEvery = c.readEvery;
        const twr::SourceWrapper inner{&lender, SpoilingLender::Begin, SpoilingLender::End};
        twr::WaveAnalysis analysis;
        twr::cli::MeasuredChecksums checksums;
        twr::cli::StartChecksumsOf(checksums, kinds, true, analysis, nullptr, &inner);
        twr::AnalysisStatus status;
        if (c.quality) {
            twr::QualityRun quality;
            status = twr::AnalyseWithQuality(path.c_str(), analysis, twr::QualitySettings{}, nullptr, quality,
                                             &checksums.observer, nullptr, &checksums.wrapper);
        } else {
            const twr::InputFile in = twr::OpenInputFile(path.c_str());
            ASSERT_TRUE(in) << path;
            status = twr::AnalyseInputFile(in, nullptr, analysis, &checksums.observer, &checksums.wrapper);
        }
        ASSERT_EQ(status, twr::AnalysisStatus::Ok) << c.name;
        EXPECT_TRUE(twr::cli::FinishChecksumsOf(checksums).empty()) << c.name;
        ASSERT_EQ(checksums.digests.size(), kinds.size()) << c.name;
        for (const auto& d : checksums.digests) {
            const auto* file = reinterpret_cast<const unsigned char*>(large.file.data());
            const auto* audio = reinterpret_cast<const unsigned char*>(large.payload.data());
            EXPECT_EQ(d.file, twr::cli::DigestOf(d.kind, file, large.file.size())) << c.name << " " << twr::cli::DigestName(d.kind);
            EXPECT_EQ(d.audio, twr::cli::DigestOf(d.kind, audio, large.payload.size()))
                << c.name << " " << twr::cli::DigestName(d.kind);
        }
        EXPECT_EQ(lender.spoiled, lender.end) << c.name;  // the source did spoil what it lent
        if (!c.lends) EXPECT_EQ(checksums.copiedBytes, large.file.size()) << c.name;
        else if (c.readEvery == 0) EXPECT_EQ(checksums.copiedBytes, outside) << c.name;
        else EXPECT_GT(checksums.copiedBytes, outside + large.payload.size() / 4) << c.name;  // about a third
    }
}

// A pass that throws part way (an allocation that failed, say) ends the
// source before the exception leaves it, the digests' threads done with the
// lent bytes then; the digests are not given.
TEST(LentChecksums, APassThatThrowsEndsTheSourceWithTheDigestsDone) {
    if (!twr::cli::HaveChecksums()) GTEST_SKIP() << twr::cli::kNoChecksums;
    const FileCase large = LargeCase();
    TempDir dir;
    const std::string path = dir.Path("large.wav");
    WriteFile(path, large.file);
    SpoilingLender lender;
    lender.bytes = large.file + std::string(twr::kViewSlack, '\0');
    const twr::SourceWrapper inner{&lender, SpoilingLender::Begin, SpoilingLender::End};
    struct Failing {
        size_t blocks = 0;
        static void Observe(void* context, const unsigned char*, size_t) {
            if (++static_cast<Failing*>(context)->blocks == 100) throw std::bad_alloc();
        }
    } failing;
    const twr::BlockObserver next{&failing, Failing::Observe};
    twr::WaveAnalysis analysis;
    twr::cli::MeasuredChecksums checksums;
    twr::cli::StartChecksumsOf(checksums, {twr::cli::DigestKind::Md5, twr::cli::DigestKind::Sha256}, true, analysis,
                               &next, &inner);
    const twr::InputFile in = twr::OpenInputFile(path.c_str());
    ASSERT_TRUE(in) << path;
    EXPECT_THROW(twr::AnalyseInputFile(in, nullptr, analysis, &checksums.observer, &checksums.wrapper), std::bad_alloc);
    EXPECT_EQ(failing.blocks, 100u);
    EXPECT_EQ(lender.spoiled, lender.end);  // ended
    // Released as the caller may, the threads gone.
    lender.bytes = std::string();
    lender.bytes.shrink_to_fit();
    EXPECT_TRUE(twr::cli::FinishChecksumsOf(checksums).empty());
    for (const auto& d : checksums.digests) EXPECT_TRUE(d.file.empty() && d.audio.empty()) << twr::cli::DigestName(d.kind);
}

#else
TEST(Checksums, NotBuilt) { GTEST_SKIP() << "wavreport is not built (nlohmann/json.hpp was not found)"; }
#endif

}  // namespace
