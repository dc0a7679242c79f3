// Refusals of outputs that would destroy something: an input, a recording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace twr::cli {

// For each of outputs, the index of the first input that writing it would
// replace (the same file under any spelling or link), if any.
std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs);

// True when path is an existing regular file that begins as a recording does
// ("RIFF", "RIFX", "RF64" or "BW64"). Devices and pipes are not read.
bool IsWaveFile(const std::string& path);

// "Error: Output file '<path>' is a WAV file; not replacing it\n"
std::string WaveFileRefusal(const std::string& path);

}  // namespace twr::cli
