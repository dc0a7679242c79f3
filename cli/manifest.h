// Manifests of the files a run digests, in the forms the usual fixity tools
// read: the coreutils checksum tools' ("DIGEST  NAME", a name with a
// backslash, a line feed or a carriage return escaped and its line begun with
// a backslash) and BagIt's payload manifests (CR, LF and % percent-encoded).
#pragma once

#include <string>

namespace twr::cli {

enum class ManifestFormat { Coreutils, Bagit };

// One line of a manifest, with its line end.
std::string ManifestLine(const std::string& digest, const std::string& path, ManifestFormat format);

}  // namespace twr::cli
