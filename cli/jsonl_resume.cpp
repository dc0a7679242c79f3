#include "jsonl_resume.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "file_handle.h"

namespace twr::cli {

namespace {

// FNV-1a: for 10^7 distinct paths the chance that any two share a key is
// below 10^-5.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// Adds the key of a line's path; false when the line is not one of ours.
bool AddLine(const std::string& line, DoneInputs& done) {
    nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object()) return false;
    auto path = object.find("path");
    if (path == object.end() || !path->is_string()) return false;
    done.keys.push_back(InputKey(path->get<std::string>()));
    return true;
}

}  // namespace

uint64_t InputKey(const std::string& path) {
    return Fnv1a(nlohmann::json(path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string ReadDoneInputs(const std::string& path, DoneInputs& done) {
    done.keys.clear();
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
        std::filesystem::resize_file(path, wholeBytes, ec);
        if (ec) return "Error: Could not cut the torn last line off '" + path + "'\n";
    }
    std::sort(done.keys.begin(), done.keys.end());
    return {};
}

bool HoldsInput(const DoneInputs& done, const std::string& path) {
    return std::binary_search(done.keys.begin(), done.keys.end(), InputKey(path));
}

}  // namespace twr::cli
