// Refusals of outputs that would destroy something: an input, the list of
// inputs, a recording; standard output counts as an output when it is a file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "file_identity.h"

namespace twr::cli {

// For each of outputs, the index of the first input that writing it would
// replace (the same file under any spelling or link), if any.
std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs);
std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<FileIdentity>& outputs,
                                                 const std::vector<std::string>& inputs);

// True when path is an existing regular file that begins as a recording does
// ("RIFF", "RIFX", "RF64" or "BW64"). Devices and pipes are not read.
bool IsWaveFile(const std::string& path);

// True when path ends as a recording's name does: ".wav", ".wave", ".rf64"
// or ".bw64", in any case. A report there would later be taken for one.
bool NamedAsRecording(const std::string& path);

// "Error: Output file '<path>' is a WAV file; not replacing it\n"
std::string WaveFileRefusal(const std::string& path);

// The file stream reaches when it is a regular file (a redirection into a
// file, not a terminal, pipe or device); otherwise one that matches nothing.
FileIdentity RegularFileOf(std::FILE* stream);

// Standard output as RegularFileOf gives it: every form writes there (a
// report, a document, or the completion lines), so a file there is an output.
FileIdentity StandardOutputFile();

// True when standard output is a regular file that begins as a recording does.
bool StandardOutputIsWaveFile();

// "Error: Standard output is a WAV file; not writing to it\n"
std::string StandardOutputWaveRefusal();

// "Standard output is the input file", the message (as JSON documents carry
// it) of an input that standard output's file is.
std::string StandardOutputIsInputMessage();

// Refuses, before anything is written, a standard output that is one of the
// named inputs or the list (`list`, described as `listName`), with a usage
// error (2), or that is a recording (its line, and 2). -1 to go on.
int RefuseStandardOutput(const std::vector<std::string>& inputs, const FileIdentity& list,
                         const std::string& listName);

}  // namespace twr::cli
