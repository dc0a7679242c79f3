// The machine-readable form of analyses: one JSON document for many inputs,
// or JSON Lines.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "analysis_warnings.h"
#include "loudness.h"
#include "wav_analysis.h"

namespace twr {
struct ChannelQuality;
}

namespace twr::cli {

// One member of a record's object: its name, and the record's member that
// holds its value as it is written.
template <class Record, class Value>
struct JsonMember {
    const char* name;
    Value Record::*member;
};
template <class Record, class Value>
JsonMember(const char*, Value Record::*) -> JsonMember<Record, Value>;

// An object built member by member, in the order added, with keys the caller
// keeps distinct. The initializer-list form costs several times as much for
// the objects of every file: it makes each member a two-element array first,
// then looks each key up among those before it.
class JsonObject {
public:
    explicit JsonObject(size_t members) : value_(nlohmann::ordered_json::object()) { Members().reserve(members); }

    template <class Value>
    JsonObject& Add(const char* key, Value&& value) {
        // The ordered map is a vector of its members: appended, in order.
        Members().emplace_back(key, std::forward<Value>(value));
        return *this;
    }
    // A record's members, in the order of a table of them: an array of one
    // type of {name, member}, or a tuple of JsonMember where their types differ.
    template <class Record, class Member, size_t N>
    JsonObject& AddMembers(const Record& record, const Member (&members)[N]) {
        for (const Member& m : members) Add(m.name, record.*m.member);
        return *this;
    }
    template <class Record, class... Values>
    JsonObject& AddMembers(const Record& record, const std::tuple<JsonMember<Record, Values>...>& members) {
        std::apply([&](const auto&... m) { (Add(m.name, record.*m.member), ...); }, members);
        return *this;
    }
    nlohmann::ordered_json Take() { return std::move(value_); }

private:
    nlohmann::ordered_json::object_t& Members() { return value_.get_ref<nlohmann::ordered_json::object_t&>(); }
    nlohmann::ordered_json value_;
};

// One input's object: its path, header fields, derived figures, per-channel
// figures and warnings, or its path and the message of a failed analysis
// (StatusMessage: no "Error: ", no line end).
// known, when given, are the quality figures of the same samples: a level
// they put in decibels already is not put there again.
nlohmann::ordered_json AnalysisToJson(const std::string& path, const WaveAnalysis& analysis,
                                      const std::vector<AnalysisWarning>& warnings,
                                      const std::vector<ChannelQuality>* known = nullptr);
// The "loudness" member: its figures, levels that are silence as null. Its
// members and those of each of its channels, in order, each with how its
// value is made: the CSV's loudness columns are made by the same tables.
struct LoudnessFigure {
    const char* name;
    nlohmann::ordered_json (*value)(const LoudnessFigures& figures);
};
struct LoudnessChannelFigure {
    const char* name;
    nlohmann::ordered_json (*value)(const LoudnessFigures& figures, size_t channel);
};
std::span<const LoudnessFigure> LoudnessMembers();
std::span<const LoudnessChannelFigure> LoudnessChannelFigures();
nlohmann::ordered_json LoudnessToJson(const LoudnessFigures& figures);

nlohmann::ordered_json ErrorToJson(const std::string& path, const std::string& message);

// The "pathBytes" member of a path that is not valid UTF-8, which "path"
// shows with each stray byte as U+FFFD: the path with each byte that is not
// part of a well-formed UTF-8 sequence written as \xHH (two lower-case hex
// digits) and each backslash as \\, the rest as it is. Empty for a path of
// valid UTF-8, which has no such member.
std::string PathBytesText(const std::string& path);
// The path's bytes again from that text (a \ not followed by "\" or
// "xHH" stays as it is).
std::string PathFromBytesText(const std::string& text);

// Texts are written as nlohmann/json dumps them, with paths that are not
// valid UTF-8 having their stray bytes replaced by U+FFFD and control
// characters escaped.

// One JSON Lines line: the object on one line, then a newline.
std::string DumpLine(const nlohmann::ordered_json& object);

// The document (an array of the objects, indented by two) is written one
// object at a time, so no list of all results is kept: before the object of
// index i comes DocumentSeparator(i), then DumpDocumentItem(object), and
// after `count` objects DocumentEnd(count).
std::string DumpDocumentItem(const nlohmann::ordered_json& object);
const char* DocumentSeparator(size_t index);
const char* DocumentEnd(size_t count);

}  // namespace twr::cli
