#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "atomic_file.h"
#include "test_support.h"

using namespace wavtest;

namespace {

size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

// Pending files with and without a name until the commit (where the system
// has unnamed files; else that form is skipped).
class PendingForms : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { twr::cli::AllowUnnamedFiles(GetParam()); }
    void TearDown() override { twr::cli::AllowUnnamedFiles(true); }
    // Skips the unnamed form where the system gave a named file.
    bool FormUnavailable(const twr::cli::PendingFile& file) const { return GetParam() && !file.unnamed; }
};

TEST_P(PendingForms, TargetAppearsOnlyAtCommit) {
    TempDir dir;
    const std::string target = dir.Path("report.txt");
    for (const bool replacing : {true, false}) {
        if (replacing) WriteFile(target, "old");
        twr::cli::PendingFile file;
        ASSERT_TRUE(twr::cli::CreatePendingFile(target, true, file));
        if (FormUnavailable(file)) GTEST_SKIP() << "no unnamed files in " << dir.path;
        EXPECT_EQ(file.unnamed, GetParam());
        if (!file.unnamed) {
            EXPECT_EQ(std::filesystem::path(file.temporary).parent_path(), std::filesystem::path(dir.path));
            EXPECT_TRUE(std::filesystem::path(file.temporary).filename().string().starts_with(".report.txt."));
        }
        std::fputs("new report\n", file.stream.get());
        std::fflush(file.stream.get());
        // The old one (or none) until the new one is whole.
        EXPECT_EQ(FileExists(target) ? ReadFile(target) : "none", replacing ? "old" : "none");
        ASSERT_TRUE(twr::cli::CommitPendingFile(file));
        EXPECT_EQ(ReadFile(target), "new report\n");
        EXPECT_EQ(EntriesIn(dir.path), 1u);
        std::filesystem::remove(target);
    }
}

TEST_P(PendingForms, AbandonedFileLeavesNothing) {
    TempDir dir;
    const std::string target = dir.Path("report.txt");
    {
        twr::cli::PendingFile file;
        ASSERT_TRUE(twr::cli::CreatePendingFile(target, true, file));
        if (FormUnavailable(file)) GTEST_SKIP() << "no unnamed files in " << dir.path;
        std::fputs("partial", file.stream.get());
        EXPECT_EQ(EntriesIn(dir.path), file.unnamed ? 0u : 1u);
    }
    EXPECT_EQ(EntriesIn(dir.path), 0u);
}

INSTANTIATE_TEST_SUITE_P(AtomicFile, PendingForms, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "unnamed" : "named");
                         });

TEST(AtomicFile, PermissionsOfAPlainCreate) {
    TempDir dir;
    const mode_t mask = umask(022);
    twr::cli::PendingFile file;
    ASSERT_TRUE(twr::cli::CreatePendingFile(dir.Path("r.txt"), true, file));
    ASSERT_TRUE(twr::cli::CommitPendingFile(file));
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(dir.Path("r.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicFile, FailuresLeaveTheTargetAsItWas) {
    TempDir dir;
    twr::cli::PendingFile missingFolder;
    EXPECT_FALSE(twr::cli::CreatePendingFile(dir.Path("no/such/r.txt"), true, missingFolder));

    // A folder in the target's place is neither replaced nor written.
    std::filesystem::create_directory(dir.Path("taken"));
    {
        twr::cli::PendingFile file;
        EXPECT_FALSE(twr::cli::CreatePendingFile(dir.Path("taken"), true, file));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("taken")));
    EXPECT_EQ(EntriesIn(dir.path), 1u);
}

// A rename would replace a device or a link itself: those are written to.
TEST(AtomicFile, WhatIsNotARegularFileIsWrittenInPlace) {
    TempDir dir;
    EXPECT_TRUE(twr::cli::WrittenInPlace("/dev/null"));
    EXPECT_FALSE(twr::cli::WrittenInPlace(dir.Path("absent.txt")));
    WriteFile(dir.Path("file.txt"), "x");
    EXPECT_FALSE(twr::cli::WrittenInPlace(dir.Path("file.txt")));
    std::filesystem::create_symlink("file.txt", dir.Path("link.txt"));
    EXPECT_TRUE(twr::cli::WrittenInPlace(dir.Path("link.txt")));

    twr::cli::PendingFile file;
    ASSERT_TRUE(twr::cli::CreatePendingFile(dir.Path("link.txt"), true, file));
    EXPECT_TRUE(file.temporary.empty());
    std::fputs("through the link\n", file.stream.get());
    ASSERT_TRUE(twr::cli::CommitPendingFile(file));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.txt")));
    EXPECT_EQ(ReadFile(dir.Path("file.txt")), "through the link\n");
    EXPECT_EQ(EntriesIn(dir.path), 2u);
}

// The names Windows takes for its null device, which its file system does
// not list; here they are plain files, made whole and renamed into place.
TEST(AtomicFile, TheWindowsNullDeviceByItsNames) {
    const struct {
        const char* path;
        bool device;
    } cases[] = {
        {"NUL", true},           {"nul", true},           {"Nul", true},           {"\\\\.\\NUL", true},
        {"C:\\out\\nul", true},  {"out/NUL", true},       {"C:NUL", true},         {"NUL:", true},
        {"NUL. ", true},         {"NULL", false},         {"NU", false},           {"NUL.json", false},
        {"xNUL", false},         {"NUL\\out", false},     {"", false},             {"\\\\.\\CON", false},
    };
    for (const auto& c : cases) EXPECT_EQ(twr::cli::IsWindowsNullDevice(c.path), c.device) << c.path;

    TempDir dir;
    const std::string target = dir.Path("NUL");
#if defined(_WIN32)
    EXPECT_TRUE(twr::cli::WrittenInPlace(target));
#else
    EXPECT_FALSE(twr::cli::IsNullDevice(target));
    EXPECT_FALSE(twr::cli::WrittenInPlace(target));
    twr::cli::PendingFile file;
    ASSERT_TRUE(twr::cli::CreatePendingFile(target, true, file));
    std::fputs("a file\n", file.stream.get());
    ASSERT_TRUE(twr::cli::CommitPendingFile(file));
    EXPECT_EQ(ReadFile(target), "a file\n");
#endif
}

TEST(AtomicFile, RenameOverAnExistingFile) {
    TempDir dir;
    WriteFile(dir.Path("a"), "A");
    WriteFile(dir.Path("b"), "B");
    ASSERT_TRUE(twr::cli::RenameOver(dir.Path("a"), dir.Path("b")));
    EXPECT_EQ(ReadFile(dir.Path("b")), "A");
    EXPECT_FALSE(FileExists(dir.Path("a")));
    EXPECT_FALSE(twr::cli::RenameOver(dir.Path("a"), dir.Path("b")));
}

}  // namespace
