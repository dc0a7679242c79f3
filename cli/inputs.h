// The inputs of a batch: paths named on the command line, and the recordings
// found beneath the folders named there.
#pragma once

#include <string>
#include <vector>

namespace twr::cli {

struct Input {
    std::string path;   // as named, or the folder as named joined with the path beneath it
    std::string below;  // for a file found in a folder, its path below that folder; else empty
};

// Each argument that is a folder stands for every *.wav and *.wave file
// beneath it (any letter case), sorted byte-wise by path, without following
// symbolic links to folders; any other argument is an input as it stands.
// Returns false with `error` set when a folder cannot be read.
bool CollectInputs(const std::vector<std::string>& arguments, std::vector<Input>& inputs, std::string& error);

// The paths alone, for what takes them so.
std::vector<std::string> InputPaths(const std::vector<Input>& inputs);

}  // namespace twr::cli
