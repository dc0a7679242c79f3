// The CSV form of the analyses: a header row, then one row per channel of
// every input, made from its record by the functions and tables that make
// the JSON form's members, so that both forms carry the same figures. A file's scalar columns repeat on each of its
// rows; the cells that grow with the channel count (and the file's loudness)
// are on its first row only, so a file's rows cost what its channels do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "audit.h"

namespace twr::cli {

// Which optional columns a document has: the loudness columns only with
// --loudness, so that other runs keep the columns they always had.
struct CsvForm {
    bool loudness = false;
    bool checksums = false;  // --checksum: every digest's columns, and the MD5 chunk's state
};

// One field as RFC 4180 quotes it: in double quotes, inner quotes doubled,
// when it holds a comma, a quote, a line end or a leading or trailing space.
std::string CsvField(const std::string& text);

// A cell of text a spreadsheet would take for a formula (it begins with =, +,
// @, a tab, a carriage return, or a - that does not begin a number), with a
// single quote put before it; any other text as it is.
std::string SpreadsheetSafe(std::string text);

// The column names, in order.
const std::vector<std::string>& CsvColumns(const CsvForm& form = {});

// The header row.
std::string CsvHeader(const CsvForm& form = {});

// Makes the rows of one input's record one at a time, handing each (with its
// line end) to `row` before the next is made; stops, returning false, when
// `row` does or a row cannot be made for want of memory. A failed input is
// one row with its error.
bool WriteCsvRows(const audit::InputResult& record, const CsvForm& form,
                  const std::function<bool(const std::string&)>& row);

// The rows of one record, together (for small documents and tests).
std::string CsvRows(const audit::InputResult& record, const CsvForm& form = {});

}  // namespace twr::cli
