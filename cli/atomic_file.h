// Files that appear whole or not at all: written under a temporary name beside
// the target and renamed over it once complete, so a run killed part way
// leaves the earlier file (or none), never a partial one.
#pragma once

#include <cstdio>
#include <string>

#include "file_handle.h"

namespace twr::cli {

struct PendingFile {
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~PendingFile();

    std::string target, temporary;  // temporary: empty when written in place or unnamed
    FileHandle stream;
    bool unnamed = false;  // a file without a name until the commit names it
};

// True when target is written in place rather than renamed over: it exists
// and is not a regular file (a device such as /dev/null, a pipe, a folder, a
// symbolic link), which a rename would replace instead of writing to; on
// Windows also the null device, which the file system does not list.
bool WrittenInPlace(const std::string& target);

// Where a file meant for path is made whole: path itself, or the regular file
// a symbolic link at path leads to, so that this file is renamed over and
// the link stays. Written through the link instead, the file would be cut
// before the run knows it will finish.
std::string WholeTarget(const std::string& path);

// True when Windows takes path for its null device, whatever the folder:
// "NUL" in any case as the last part of the path, as the system reads it
// (trailing dots and spaces and one ':' dropped), "\\.\NUL" among them.
// Elsewhere such a name is a file like any other.
bool IsWindowsNullDevice(const std::string& path);

// IsWindowsNullDevice on Windows; false elsewhere, where /dev/null is an
// entry of the file system.
bool IsNullDevice(const std::string& path);

// Creates a new temporary file in the target's folder, with the permissions a
// plain create gives: without a name where the system allows (Linux), else
// named after the target with a leading '.' and a ".tmp" suffix; or, for a
// target WrittenInPlace, opens the target itself. `text`
// opens it in text mode (what matters on Windows). Returns false when it
// cannot be created.
bool CreatePendingFile(const std::string& target, bool text, PendingFile& file);

// For tests: whether CreatePendingFile may make a file without a name (on
// systems that have them); otherwise it always takes a temporary name.
void AllowUnnamedFiles(bool allow);

// Closes the stream (a failed close fails the commit) and names the
// temporary file as the target (renames it over), replacing any file there. On failure the
// temporary file is removed and the target is left as it was. A file written
// in place is only closed.
bool CommitPendingFile(PendingFile& file);

// Renames `from` over `to`, replacing `to` if it exists, in one step where the
// file system allows it (rename on POSIX, MoveFileEx with replace on Windows).
bool RenameOver(const std::string& from, const std::string& to);

}  // namespace twr::cli
