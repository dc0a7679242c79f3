// Telling whether two names reach one file.
#include <gtest/gtest.h>

#include <filesystem>

#include "file_identity.h"
#include "wav_analysis.h"
#include "test_support.h"

using namespace wavtest;

namespace {

TEST(FileIdentity, PathsNameTheSameFile) {
    TempDir dir;
    const std::string a = dir.Path("a.wav"), b = dir.Path("b.wav");
    WriteFile(a, "RIFF");
    WriteFile(b, "RIFF");
    std::filesystem::create_symlink(a, dir.Path("link.wav"));
    std::filesystem::create_hard_link(a, dir.Path("hard.wav"));
    std::filesystem::create_directory(dir.Path("sub"));
    const struct {
        std::string first, second;
        bool same;
    } cases[] = {
        {a, a, true},
        {a, dir.path + "/./a.wav", true},
        {a, dir.path + "/sub/../a.wav", true},
        {a, dir.Path("link.wav"), true},
        {dir.Path("hard.wav"), dir.Path("link.wav"), true},
        {a, b, false},  // the same bytes, another file
        {a, dir.Path("missing.wav"), false},
        {dir.Path("missing.wav"), dir.Path("missing.wav"), false},  // nothing to be the same
        {dir.Path("sub"), dir.path + "/sub/.", true},
        {a, dir.Path("sub"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(twr::PathsNameSameFile(c.first.c_str(), c.second.c_str()), c.same) << c.first << " / " << c.second;
        EXPECT_EQ(twr::PathsNameSameFile(c.second.c_str(), c.first.c_str()), c.same) << c.second << " / " << c.first;
    }
    const twr::InputFile open = twr::OpenInputFile(dir.Path("link.wav").c_str());
    ASSERT_TRUE(open);
    EXPECT_TRUE(twr::SameFile(open.Identity(), twr::IdentityOfPath(a.c_str())));
    EXPECT_TRUE(twr::PathIsInputFile(a.c_str(), open));
    EXPECT_FALSE(twr::PathIsInputFile(b.c_str(), open));
}

// The analysis keeps which file it opened, so that the run can tell it from
// its outputs without looking the path up again.
TEST(FileIdentity, TheAnalysisKeepsTheFileItOpened) {
    TempDir dir;
    const std::string a = dir.Path("a.wav"), b = dir.Path("b.wav");
    WriteFile(a, "RIFF");
    WriteFile(b, "RIFF");
    std::filesystem::create_symlink(a, dir.Path("link.wav"));
    const struct {
        std::string path;
        bool opened;
    } cases[] = {{a, true}, {dir.Path("link.wav"), true}, {dir.Path("missing.wav"), false}};
    for (const auto& c : cases) {
        twr::WaveAnalysis analysis;
        twr::AnalyseWaveFile(c.path.c_str(), nullptr, analysis, nullptr);
        EXPECT_EQ(analysis.opened.exists, c.opened) << c.path;
        EXPECT_EQ(twr::SameFile(analysis.opened, twr::IdentityOfPath(a.c_str())), c.opened) << c.path;
        EXPECT_FALSE(twr::SameFile(analysis.opened, twr::IdentityOfPath(b.c_str()))) << c.path;
    }
}

}  // namespace
