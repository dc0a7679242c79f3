// The inputs of a batch handed out one at a time: those the command line
// names (folders expanded as CollectInputs does), then those of the list,
// which is read only as far as the run has got, so a list of any length
// costs no memory.
#pragma once

#include <string>
#include <vector>

#include "inputs.h"
#include "options.h"
#include "path_list.h"

namespace twr::cli {

struct InputSource {
    std::vector<Input> named;
    size_t nextNamed = 0;
    bool haveList = false;
    PathList list;
    std::string error;  // the line of a list that failed part way
};

// Collects the named inputs and opens the list the options name. Returns -1
// to go on, or the exit status after printing why not.
int OpenInputs(const Options& options, InputSource& source);

// The next input; false at the end, or when the list failed (then `error`
// holds its line).
bool NextInput(InputSource& source, Input& input);

}  // namespace twr::cli
