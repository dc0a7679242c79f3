#include <gtest/gtest.h>

#include "json_output.h"
#include "jsonl_resume.h"
#include "test_support.h"

using namespace wavtest;

namespace {

#if defined(TWR_CLI)

TEST(JsonlResume, WholeLinesCountAndATornLineIsCut) {
    TempDir dir;
    const std::string file = dir.Path("out.jsonl");
    const std::string whole = "{\"path\":\"a.wav\",\"channels\":2}\n{\"path\":\"b\\nc.wav\",\"error\":\"x\"}\n";
    WriteFile(file, whole + "{\"path\":\"d.wav\",\"chan");
    twr::cli::DoneInputs done;
    ASSERT_EQ(twr::cli::ReadDoneInputs(file, done), "");
    EXPECT_EQ(done.keys.count, 2u);
    EXPECT_TRUE(twr::cli::HoldsInput(done, "a.wav"));
    EXPECT_TRUE(twr::cli::HoldsInput(done, "b\nc.wav"));  // failed files have their line too
    EXPECT_FALSE(twr::cli::HoldsInput(done, "d.wav"));
    EXPECT_FALSE(twr::cli::HoldsInput(done, "A.wav"));
    EXPECT_EQ(ReadFile(file), whole);

    // Whole lines only: nothing to cut.
    ASSERT_EQ(twr::cli::ReadDoneInputs(file, done), "");
    EXPECT_EQ(ReadFile(file), whole);
}

TEST(JsonlResume, MissingOrEmptyFileHoldsNothing) {
    TempDir dir;
    twr::cli::DoneInputs done;
    EXPECT_EQ(twr::cli::ReadDoneInputs(dir.Path("none.jsonl"), done), "");
    EXPECT_EQ(done.keys.count, 0u);
    EXPECT_FALSE(FileExists(dir.Path("none.jsonl")));
    WriteFile(dir.Path("torn.jsonl"), "{\"pa");
    EXPECT_EQ(twr::cli::ReadDoneInputs(dir.Path("torn.jsonl"), done), "");
    EXPECT_EQ(done.keys.count, 0u);
    EXPECT_EQ(ReadFile(dir.Path("torn.jsonl")), "");
}

TEST(JsonlResume, PathsWithInvalidUtf8MatchTheirBytes) {
    TempDir dir;
    // "path" spells the stray byte as U+FFFD, "pathBytes" as it is; a line
    // with "path" alone (valid UTF-8) is its own bytes.
    WriteFile(dir.Path("out.jsonl"),
              "{\"path\":\"caf\xEF\xBF\xBD.wav\",\"pathBytes\":\"caf\\\\xe9.wav\"}\n"
              "{\"path\":\"b\xEF\xBF\xBD.wav\"}\n"
              "{\"path\":\"x\\\\y\xEF\xBF\xBD.wav\",\"pathBytes\":\"x\\\\\\\\y\\\\xFE.wav\"}\n");
    twr::cli::DoneInputs done;
    ASSERT_EQ(twr::cli::ReadDoneInputs(dir.Path("out.jsonl"), done), "");
    EXPECT_TRUE(twr::cli::HoldsInput(done, "caf\xE9.wav"));
    EXPECT_FALSE(twr::cli::HoldsInput(done, "caf\xE8.wav"));
    EXPECT_FALSE(twr::cli::HoldsInput(done, "caf\xEF\xBF\xBD.wav"));
    EXPECT_TRUE(twr::cli::HoldsInput(done, "b\xEF\xBF\xBD.wav"));
    EXPECT_FALSE(twr::cli::HoldsInput(done, "b\xE9.wav"));
    EXPECT_TRUE(twr::cli::HoldsInput(done, "x\\y\xFE.wav"));
}

TEST(JsonlResume, ForeignLinesAreRefusedAndTheFileKept) {
    TempDir dir;
    for (const std::string& text : {std::string("not json\n"), std::string("[1,2]\n"),
                                    std::string("{\"name\":\"a.wav\"}\n"), std::string("{\"path\":3}\n")}) {
        WriteFile(dir.Path("other.jsonl"), "{\"path\":\"a.wav\"}\n" + text + "{\"pa");
        twr::cli::DoneInputs done;
        EXPECT_EQ(twr::cli::ReadDoneInputs(dir.Path("other.jsonl"), done),
                  "Error: Line 2 of '" + dir.Path("other.jsonl") + "' is not a JSON object with a path\n")
            << text;
        EXPECT_EQ(ReadFile(dir.Path("other.jsonl")), "{\"path\":\"a.wav\"}\n" + text + "{\"pa");
    }
}

// A torn last line is cut only when it begins as the tool's lines begin;
// otherwise the file is some other program's, refused and kept as it is.
TEST(JsonlResume, OnlyATornLineOfOursIsCut) {
    TempDir dir;
    const std::string file = dir.Path("out.jsonl");
    const std::string whole = "{\"path\":\"a.wav\"}\n";
    const struct {
        std::string torn;
        bool ours;
    } cases[] = {
        {"{", true},           {"{\"path\":", true}, {"{\"path\":\"b.w", true}, {"secret", false},
        {"{\"name\":\"b", false}, {"{\"path\":3", false}, {"[", false},          {" {\"path\"", false},
    };
    for (const auto& c : cases) {
        for (const std::string& before : {std::string(), whole}) {
            WriteFile(file, before + c.torn);
            twr::cli::DoneInputs done;
            const std::string error = twr::cli::ReadDoneInputs(file, done);
            if (c.ours) {
                EXPECT_EQ(error, "") << c.torn;
                EXPECT_EQ(ReadFile(file), before) << c.torn;
            } else {
                EXPECT_EQ(error, "Error: Line " + std::string(before.empty() ? "1" : "2") + " of '" + file +
                                     "' is not a JSON object with a path\n")
                    << c.torn;
                EXPECT_EQ(ReadFile(file), before + c.torn);
            }
        }
    }
}

// Paths whose quoted spellings have one 64-bit FNV-1a hash are two inputs.
TEST(JsonlResume, PathsAreMatchedByTheirBytes) {
    TempDir dir;
    WriteFile(dir.Path("out.jsonl"), "{\"path\":\"in/take-74dda678e3d7a433.wav\"}\n");
    twr::cli::DoneInputs done;
    ASSERT_EQ(twr::cli::ReadDoneInputs(dir.Path("out.jsonl"), done), "");
    EXPECT_TRUE(twr::cli::HoldsInput(done, "in/take-74dda678e3d7a433.wav"));
    EXPECT_FALSE(twr::cli::HoldsInput(done, "in/take-202485ad4b576a53.wav"));
}

// The document written one object at a time is the document dumped whole.
TEST(JsonText, DocumentByPiecesIsTheWholeDump) {
    using nlohmann::ordered_json;
    const std::vector<ordered_json> objects = {
        {{"path", "a\nb.wav"}, {"channels", ordered_json::array({{{"channel", 1}, {"peak", 0.5}}})}},
        {{"path", "caf\xE9.wav"}, {"error", "Could not open file 'caf\xE9.wav'"}},
        {{"path", "e.wav"}, {"empty", ordered_json::array()}, {"none", ordered_json::object()}},
    };
    for (size_t n = 0; n <= objects.size(); ++n) {
        ordered_json whole = ordered_json::array();
        std::string pieces;
        for (size_t i = 0; i < n; ++i) {
            whole.push_back(objects[i]);
            pieces += twr::cli::DocumentSeparator(i) + twr::cli::DumpDocumentItem(objects[i]);
        }
        pieces += twr::cli::DocumentEnd(n);
        EXPECT_EQ(pieces, whole.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n") << n;
    }
    EXPECT_EQ(twr::cli::DumpLine(objects[0]), "{\"path\":\"a\\nb.wav\",\"channels\":[{\"channel\":1,\"peak\":0.5}]}\n");
}

#else

TEST(JsonlResume, NotBuilt) { GTEST_SKIP() << "JSON Lines resuming is not built (nlohmann/json.hpp was not found)"; }

#endif

}  // namespace
