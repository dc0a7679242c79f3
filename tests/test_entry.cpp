#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TindrelWAVReporter.h"
#include "path_conversion.h"
#include "test_support.h"
#include "wav_builder.h"

using namespace wavtest;

namespace {

const std::string kMono = SimpleWav({}, {0, 1000, -1000, 32767});

std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

TEST(Utf16ToUtf8, Conversions) {
    struct Case {
        std::u16string wide;
        bool ok;
        std::string narrow;
    } cases[] = {
        {u"plain.wav", true, "plain.wav"},
        {u"caf\u00e9.wav", true, "caf\xc3\xa9.wav"},
        {u"\u97f3\u58f0.wav", true, "\xe9\x9f\xb3\xe5\xa3\xb0.wav"},
        {u"\U0001D11E", true, "\xf0\x9d\x84\x9e"},
        {u"", true, ""},
        {std::u16string{u'a', char16_t(0xD834), u'b'}, false, ""},  // high surrogate without its pair
        {std::u16string{char16_t(0xDD1E), u'b'}, false, ""},        // low surrogate alone
        {std::u16string{u'a', char16_t(0xD834)}, false, ""},        // cut after the high half
    };
    for (const auto& c : cases) {
        std::string narrow = "stale";
        EXPECT_EQ(twr::Utf16ToUtf8(c.wide.c_str(), narrow), c.ok);
        EXPECT_EQ(narrow, c.narrow);
    }
}

TEST(WAVReports, ConvertsUnicodePaths) {
    TempDir dir;
    const std::string names[] = {"caf\xc3\xa9", "\xe9\x9f\xb3\xe5\xa3\xb0\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88",
                                 "clef \xf0\x9d\x84\x9e"};
    for (const auto& name : names) {
        std::string in = dir.Path(name + ".wav"), out = dir.Path(name + ".txt");
        WriteFile(in, kMono);
        CapturedConsole console;
        EXPECT_EQ(WAVReports(Utf16(in).c_str(), Utf16(out).c_str()), 999);
        console.Finish();
        EXPECT_EQ(console.out, "Analysis complete! Report written to: " + out + "\n");
        EXPECT_EQ(console.err, "");
        EXPECT_NE(ReadFile(out).find("  Filename:               " + in + "\n"), std::string::npos);
    }
}

TEST(WAVReports, ReturnsTheSameValueOnEveryFailure) {
    TempDir dir;
    std::string in = dir.Path("in.wav"), out = dir.Path("out.txt");
    WriteFile(in, kMono);
    std::u16string unpaired = Utf16(dir.path + "/") + char16_t(0xD800) + u"x.wav";
    struct Case {
        const char16_t* input;
        const char16_t* output;
        std::string err;
    };
    std::u16string win = Utf16(in), wout = Utf16(out), wmissing = Utf16(dir.Path("missing.wav"));
    const Case cases[] = {
        {nullptr, wout.c_str(), "Error: No input file given\n"},
        {nullptr, nullptr, "Error: No input file given\n"},
        {win.c_str(), nullptr, "Error: No output file given\n"},
        {wmissing.c_str(), wout.c_str(), "Error: Could not open file '" + dir.Path("missing.wav") + "'\n"},
        {unpaired.c_str(), wout.c_str(), "Error: Could not open file ''\n"},
        {win.c_str(), unpaired.c_str(), "Error: Could not create output file ''\n"},
    };
    for (const auto& c : cases) {
        CapturedConsole console;
        EXPECT_EQ(WAVReports(c.input, c.output), 999);
        console.Finish();
        EXPECT_EQ(console.err, c.err);
        EXPECT_EQ(console.out, "");
    }
    EXPECT_FALSE(FileExists(out));
}

// What a host does: load the shared library at run time and call it by name.
TEST(WAVReports, LoadsWithDlopen) {
    void* library = dlopen(TWR_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using Entry = int (*)(const char16_t*, const char16_t*);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "WAVReports"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(dlsym(library, "_ZN3twr14RunWavAnalysisEPKcS1_"), nullptr);  // internals stay hidden

    TempDir dir;
    std::string in = dir.Path("in.wav"), viaLibrary = dir.Path("lib.txt"), viaEntry = dir.Path("entry.txt");
    WriteFile(in, kMono);
    CapturedConsole console;
    EXPECT_EQ(entry(Utf16(in).c_str(), Utf16(viaLibrary).c_str()), 999);
    EXPECT_EQ(WAVReports(Utf16(in).c_str(), Utf16(viaEntry).c_str()), 999);
    console.Finish();
    EXPECT_EQ(console.out, "Analysis complete! Report written to: " + viaLibrary + "\n" +
                               "Analysis complete! Report written to: " + viaEntry + "\n");
    EXPECT_EQ(ReadFile(viaLibrary), ReadFile(viaEntry));
    dlclose(library);
}

}  // namespace
