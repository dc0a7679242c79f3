#include "jsonl_resume.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "file_handle.h"
#include "json_output.h"

namespace twr::cli {

namespace {

// Adds the key of a line's path; false when the line is not one of ours.
bool AddLine(const std::string& line, DoneInputs& done) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    auto path = object.find("path");
    if (path == object.end() || !path->is_string()) return false;
    auto bytes = object.find("pathBytes");
    const bool haveBytes = bytes != object.end() && bytes->is_string();
    InsertKey(done.keys, LineKey(path->get_ref<const std::string&>(),
                                 haveBytes ? &bytes->get_ref<const std::string&>() : nullptr));
    return true;
}

// Every line the tool writes begins so (its object's first member is the
// path); a torn line is cut off only when as much of it as is there agrees,
// so that a file of some other program is never shortened.
constexpr std::string_view kLineStart = "{\"path\":\"";

bool BeginsAsOurLine(std::string_view torn) {
    const size_t n = std::min(torn.size(), kLineStart.size());
    return torn.substr(0, n) == kLineStart.substr(0, n);
}

}  // namespace

std::string LineKey(const std::string& path, const std::string* pathBytes) {
    return pathBytes ? PathFromBytesText(*pathBytes) : path;
}

std::string ReadDoneInputs(const std::string& path, DoneInputs& done) {
    done.keys = {};
    std::error_code ec;
    if (!std::filesystem::exists(FsPath(path), ec)) return {};
    FileHandle in = OpenFile(path.c_str(), "rb");
    if (!in) return "Error: Could not read output file '" + path + "'\n";
    std::string line;
    uint64_t wholeBytes = 0, offset = 0, lineNumber = 0;
    const auto refusal = [&](uint64_t number) {
        return "Error: Line " + std::to_string(number) + " of '" + path + "' is not a JSON object with a path\n";
    };
    // Whether the line's first byte other than white space opened an object:
    // one that does not is no line of ours, and is refused there, so that a
    // file of another kind is never read whole into one line.
    bool opened = false;
    char block[64 * 1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in.get())) > 0) {
        for (size_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c != '\n') {
                if (!opened && c != ' ' && c != '\t' && c != '\r') {
                    if (c != '{') return refusal(lineNumber + 1);
                    opened = true;
                }
                line += c;
                continue;
            }
            ++lineNumber;
            wholeBytes = offset + i + 1;
            if (!line.empty() && !AddLine(line, done)) return refusal(lineNumber);
            line.clear();
            opened = false;
        }
        offset += got;
    }
    if (std::ferror(in.get())) return "Error: Could not read output file '" + path + "'\n";
    in.reset();
    if (wholeBytes != offset) {
        if (!BeginsAsOurLine(line)) return refusal(lineNumber + 1);
        std::filesystem::resize_file(FsPath(path), wholeBytes, ec);
        if (ec) return "Error: Could not cut the torn last line off '" + path + "'\n";
    }
    return {};
}

bool HoldsInput(const DoneInputs& done, const std::string& path) {
    return ContainsKey(done.keys, path);
}

}  // namespace twr::cli
