#include "manifest.h"

namespace twr::cli {

std::string ManifestLine(const std::string& digest, const std::string& path, ManifestFormat format) {
    std::string name;
    bool escaped = false;
    for (char c : path) {
        if (format == ManifestFormat::Bagit) {
            if (c == '%') name += "%25";
            else if (c == '\r') name += "%0D";
            else if (c == '\n') name += "%0A";
            else name += c;
            continue;
        }
        if (c == '\\') name += "\\\\";
        else if (c == '\n') name += "\\n";
        else if (c == '\r') name += "\\r";
        else {
            name += c;
            continue;
        }
        escaped = true;
    }
    return (escaped ? "\\" : "") + digest + "  " + name + "\n";
}

}  // namespace twr::cli
