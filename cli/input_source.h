// The inputs of a batch handed out one at a time: those the command line
// names (folders expanded as CollectInputs does), then those of the list,
// which is read only as far as the run has got, so a list of any length
// costs no memory.
#pragma once

#include <string>
#include <vector>

#include "file_identity.h"
#include "inputs.h"
#include "options.h"
#include "path_list.h"

namespace twr::cli {

struct InputSource {
    std::vector<Input> named;
    size_t nextNamed = 0;
    bool haveList = false;
    PathList list;
    // The list's file when it is a regular one (named, or on standard input):
    // an input that no output may be.
    FileIdentity listFile;
    std::string first;      // the list's first path, read before any output is opened
    bool haveFirst = false;
    std::string error;  // the line of a list that failed part way
};

// Collects the named inputs, opens the list the options name and reads its
// first path, so that a list that cannot be read (a folder, say) fails the
// run before anything is written. Returns -1 to go on, or the exit status
// after printing why not.
int OpenInputs(const Options& options, InputSource& source);

// The next input; false at the end, or when the list failed (then `error`
// holds its line).
bool NextInput(InputSource& source, Input& input);

// The list as messages name it: "the list '<name>'", or "the list on
// standard input".
std::string ListDescription(const std::string& listName);

}  // namespace twr::cli
