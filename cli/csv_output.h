// The CSV form of the analyses: a header row, then one row per channel of
// every input (its file's columns repeated), from the very JSON objects of
// the JSON form, so that both forms carry the same figures.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace twr::cli {

// One field as RFC 4180 quotes it: in double quotes, inner quotes doubled,
// when it holds a comma, a quote, a line end or a leading or trailing space.
std::string CsvField(const std::string& text);

// The column names, in order.
const std::vector<std::string>& CsvColumns();

// The header row, and the rows of one object of the JSON form, so that a
// batch can write each file's rows as soon as they are ready.
std::string CsvHeader();
std::string CsvRows(const nlohmann::ordered_json& file);

// Header and rows for a document of the JSON form. A failed file is one row
// with its error (one per channel when its quality figures were measured).
std::string CsvDocument(const nlohmann::ordered_json& document);

}  // namespace twr::cli
