// Resuming a JSON Lines run: which inputs an existing output already holds a
// whole line for, and cutting off a line torn by an interrupted run.
#pragma once

#include <string>

#include "key_set.h"

namespace twr::cli {

// The inputs already done, by the bytes of their paths.
struct DoneInputs {
    KeySet keys;
};

// The key of a line's input: the bytes of its "pathBytes" member where it
// has one, else its "path". Two paths that "path" shows alike (their stray
// bytes as U+FFFD) thus never match each other.
std::string LineKey(const std::string& path, const std::string* pathBytes);

// Reads the whole lines of the JSON Lines file `path` into `done` and cuts
// off a torn last line, so that appending goes on from a whole line. A file
// that does not exist holds nothing. Returns the empty string, or the error
// line when the file cannot be read or cut, holds a line that is not a JSON
// object with a "path" string, or ends in a torn line that does not begin as
// this tool's lines begin; the file is then left as it is.
std::string ReadDoneInputs(const std::string& path, DoneInputs& done);

bool HoldsInput(const DoneInputs& done, const std::string& path);

}  // namespace twr::cli
