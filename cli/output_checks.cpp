#include "output_checks.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "file_handle.h"

namespace twr::cli {

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

}  // namespace

std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs) {
    // Only files of one size can be one file, so the pairs to compare are few
    // even when a batch is written again over its earlier reports.
    std::multimap<uintmax_t, size_t> inputsBySize;
    std::error_code ec;
    for (size_t i = 0; i < inputs.size(); ++i) {
        uintmax_t size = std::filesystem::file_size(inputs[i], ec);
        if (!ec) inputsBySize.emplace(size, i);
    }
    std::vector<std::optional<size_t>> named(outputs.size());
    for (size_t o = 0; o < outputs.size(); ++o) {
        uintmax_t size = std::filesystem::file_size(outputs[o], ec);
        if (ec) continue;
        auto [first, last] = inputsBySize.equal_range(size);
        for (auto it = first; it != last; ++it)
            if (SameFile(outputs[o], inputs[it->second]) && (!named[o] || it->second < *named[o]))
                named[o] = it->second;
    }
    return named;
}

bool IsWaveFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    FileHandle f = OpenFile(path.c_str(), "rb");
    char tag[4];
    if (!f || std::fread(tag, 1, 4, f.get()) != 4) return false;
    for (const char* wave : {"RIFF", "RIFX", "RF64", "BW64"})
        if (std::memcmp(tag, wave, 4) == 0) return true;
    return false;
}

std::string WaveFileRefusal(const std::string& path) {
    return "Error: Output file '" + path + "' is a WAV file; not replacing it\n";
}

}  // namespace twr::cli
