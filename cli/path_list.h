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
    TooLong,     // a name longer than kMaxListedPathBytes
    EmptyName,   // a NUL-separated list holds an empty name
};

// The longest name a list may hold: more than any system opens (Windows'
// longest path, 32767 UTF-16 units, is at most 98301 bytes of UTF-8), so that
// a list without separators costs a bounded buffer and ends with an error.
constexpr size_t kMaxListedPathBytes = 128 * 1024;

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

// Reads the next path into `path`. In a newline-separated list blank lines
// are skipped and a carriage return before the newline is dropped (lists
// written on Windows), so names ending in one need -0; a NUL byte ends the
// list with NulInLine as soon as it is read. Under -0 a name may hold
// newlines, and an empty name (a NUL at the start or right after another;
// find never writes one) ends the list with EmptyName. A name longer than
// kMaxListedPathBytes ends it with TooLong. A UTF-8 byte-order mark at the
// very start is dropped.
ListStatus NextListedPath(PathList& list, std::string& path);

// The error line for a status other than Path and End.
std::string ListStatusMessage(ListStatus status, const std::string& listName);

}  // namespace twr::cli
