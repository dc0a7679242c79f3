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
    if (!std::filesystem::exists(path, ec)) return {};
    FileHandle in = OpenFile(path.c_str(), "rb");
    if (!in) return "Error: Could not read output file '" + path + "'\n";
    std::string line;
    uint64_t wholeBytes = 0, offset = 0, lineNumber = 0;
    char block[64 * 1024];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in.get())) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (block[i] != '\n') {
                line += block[i];
                continue;
            }
            ++lineNumber;
            wholeBytes = offset + i + 1;
            if (!line.empty() && !AddLine(line, done))
                return "Error: Line " + std::to_string(lineNumber) + " of '" + path +
                       "' is not a JSON object with a path\n";
            line.clear();
        }
        offset += got;
    }
    if (std::ferror(in.get())) return "Error: Could not read output file '" + path + "'\n";
    in.reset();
    if (wholeBytes != offset) {
        if (!BeginsAsOurLine(line))
            return "Error: Line " + std::to_string(lineNumber + 1) + " of '" + path +
                   "' is not a JSON object with a path\n";
        std::filesystem::resize_file(path, wholeBytes, ec);
        if (ec) return "Error: Could not cut the torn last line off '" + path + "'\n";
    }
    return {};
}

bool HoldsInput(const DoneInputs& done, const std::string& path) {
    return ContainsKey(done.keys, path);
}

}  // namespace twr::cli
