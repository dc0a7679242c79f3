// The page form of a collection: one self-contained HTML file (styles,
// script and data inline; nothing fetched when it is opened) with the
// collection's summary, a table of every file that sorts and filters, each
// file's waveform per channel from its envelope, and the spread of its
// loudness, true peak, duration and peak as histograms.
//
// Written as the files finish, from the very records the other forms write:
// each file's row is a few of its figures and its envelope quantised to 8
// bits (the JSON keeps it exact), so memory stays flat however many files
// there are. The page draws itself from that data when opened.
//
// Every text from a file (paths, tags, messages) is data, never markup: the
// data is JSON inside a script element with <, >, & and the line and
// paragraph separators escaped, and the page's script puts it into the
// document as text.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "audit.h"
#include "summary.h"

namespace twr::cli {

// JSON that may stand inside an HTML script element: <, >, &, U+2028 and
// U+2029 written as \u escapes (they occur only within strings), bytes that
// are not UTF-8 replaced.
std::string ScriptSafeJson(const nlohmann::ordered_json& value);

// A file's row of the page, from its record, as the page's data holds it
// (ScriptSafeJson): made where the record was measured, beside what the
// other forms make of it.
std::string PageRowText(const audit::InputResult& record);

// A text of the page, or a row of its data.
struct PagePiece {
    std::shared_ptr<const std::string> text;
    bool row = false;
};

// Where the page's pieces go: a thread of its own puts them together and
// writes them to out, so that the thread that hands the rows on does no more
// than hand over their texts.
struct PageOutput {
    std::FILE* out = nullptr;
    uint64_t written = 0;   // to out so far
    uint64_t reserved = 0;  // bytes of out's room taken ahead (from the start)
    bool reserving = false;
    bool ok = true;  // every write so far went through
    std::vector<PagePiece> pieces;  // handed to the thread, not yet taken
    size_t queued = 0;    // bytes handed and not yet written
    std::string buffer;   // the thread's, written out a megabyte at a time
    size_t rows = 0;      // put so far
    bool done = false;    // nothing more will be handed
    std::mutex mutex;
    std::condition_variable change;
    std::thread thread;

    // Has what was handed written, then ends the thread.
    void Stop();
    ~PageOutput();
};

struct HtmlPage {
    size_t rows = 0;
    size_t failed = 0;  // files that could not be analysed
    BatchSummary summary;
    std::vector<PagePiece> pieces;  // handed to the output some at a time
    size_t pieceBytes = 0;
    std::unique_ptr<PageOutput> output;
    bool ok = true;  // every write so far went through
};

// Writes the page's head, its styles and the start of its data to out (kept
// open by the caller); checks are the run's, for the summary's counts.
bool BeginHtmlPage(HtmlPage& page, std::FILE* out, const std::vector<Check>& checks);
// Adds one file, in input order: its row (PageRowText), counted in the summary.
bool AddHtmlRow(HtmlPage& page, const audit::InputResult& record, std::shared_ptr<const std::string> rowText);
// Ends the data and writes the summary and the script.
bool EndHtmlPage(HtmlPage& page);

}  // namespace twr::cli
