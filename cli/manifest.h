// Manifests of the files a run digests, in the forms the usual fixity tools
// read: the coreutils checksum tools' ("DIGEST  NAME", a name with a
// backslash, a line feed or a carriage return escaped and its line begun with
// a backslash) and BagIt's payload manifests (CR, LF and % percent-encoded).
#pragma once

#include <string>
#include <vector>

#include "atomic_file.h"
#include "options.h"

namespace twr::cli {

enum class ManifestFormat { Coreutils, Bagit };

// One line of a manifest, with its line end.
std::string ManifestLine(const std::string& digest, const std::string& path, ManifestFormat format);

struct ManifestEntry {
    std::string digest;  // lower-case hex
    std::string path;
};

// Reads a manifest of either form whose digests have digestLength hex digits.
// Each line that is not one of the form's lines (an empty one, a digest of
// another length, an escape the form has not) is told in errors as
// "MANIFEST:N: ..." and passed over. Returns false, with errors naming it,
// when the manifest cannot be read.
bool ReadManifest(const std::string& manifest, ManifestFormat format, size_t digestLength,
                  std::vector<ManifestEntry>& entries, std::vector<std::string>& errors);

// The format --manifest-format names.
ManifestFormat ManifestFormatOf(const Options& options);

// With --manifest: refuses a manifest that would overwrite an input, the
// run's output or a recording, and creates it pending. Returns -1 to go on,
// else the exit status after printing why.
int OpenManifest(const Options& options, const std::vector<std::string>& inputs, PendingFile& manifest);

}  // namespace twr::cli
