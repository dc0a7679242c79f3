#include "output_checks.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#include "file_handle.h"
#include "file_identity.h"

namespace twr::cli {

std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs) {
    // Each path is looked up once, so a batch written again over its earlier
    // reports is checked in one pass, not pair by pair.
    std::map<std::pair<uint64_t, uint64_t>, size_t> inputAt;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const FileIdentity id = IdentityOfPath(inputs[i].c_str());
        if (id.exists) inputAt.emplace(std::make_pair(id.device, id.index), i);
    }
    std::vector<std::optional<size_t>> named(outputs.size());
    for (size_t o = 0; o < outputs.size() && !inputAt.empty(); ++o) {
        const FileIdentity id = IdentityOfPath(outputs[o].c_str());
        if (!id.exists) continue;
        if (auto it = inputAt.find({id.device, id.index}); it != inputAt.end()) named[o] = it->second;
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
