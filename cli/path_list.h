// Inputs taken from a list: one path a line, or NUL-separated as `find -print0`
// writes them, read a block at a time so a list of millions costs no memory.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "file_handle.h"

namespace twr::cli {

enum class ListStatus {
    Path,        // a path was read
    End,         // the list is exhausted
    CannotOpen,  // the list file could not be opened
    ReadError,   // reading the list failed part way
    NulInLine,   // a newline-separated list holds a NUL byte (such lists need -0)
};

struct PathList {
    std::string name;      // as given: a path, or "-" for standard input
    FileHandle owned;      // the list file; empty when reading standard input
    std::FILE* stream = nullptr;  // read through its descriptor, unbuffered by stdio
    char separator = '\n';
    std::vector<char> buffer;
    size_t position = 0, filled = 0;
    bool atEnd = false, failed = false;
    bool atStart = true;  // no record read yet: the first may follow a byte-order mark
};

// Opens `name` ("-": standard input). Returns Path when it is ready to read,
// or CannotOpen.
ListStatus OpenPathList(const std::string& name, bool nulSeparated, PathList& list);

// Reads the next path into `path`. Empty records are skipped; in a
// newline-separated list a carriage return before the newline is dropped
// (lists written on Windows), so names ending in one need -0. Under -0 a name
// may hold newlines. A UTF-8 byte-order mark at the very start is dropped.
ListStatus NextListedPath(PathList& list, std::string& path);

// The error line for a status other than Path and End.
std::string ListStatusMessage(ListStatus status, const std::string& listName);

}  // namespace twr::cli
