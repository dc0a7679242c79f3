/*
 * Turns digests and paths into manifest lines and back, under two escaping schemes, and prepares
 * the file that such lines go to. Reading takes the whole manifest into memory, splits it at line
 * feeds, checks each line's digest and separator, and undoes the escapes through one decoder that
 * is handed the format's rule as a callable. A refused line is reported and passed over, so the
 * caller gets the good entries and the errors together. Nothing is kept between calls: the pending
 * file belongs to the caller, which commits it once its lines are written.
 */
#include "manifest.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>

#include "analysis_status.h"
#include "console.h"
#include "file_identity.h"
#include "output_checks.h"

namespace twr::cli {

// The percent sign is itself encoded in the BagIt form, so a name that really contains "%0A" is
// written "%250A" and reads back unchanged. In the coreutils form the backslash in front of the
// digest tells the reader that the name has escapes: the path a\b gives \DIGEST, two spaces, then
// a\\b.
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
        // Reached only by the three escaped characters, as plain ones continue above.
        escaped = true;
    }
    return (escaped ? "\\" : "") + digest + "  " + name + "\n";
}

namespace {

bool IsHex(const std::string& text) {
    // The cast matters: isxdigit is undefined for a negative char, which a byte above 127 can be.
    // The loop accepts empty text, hence the test after it.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return !text.empty();
}

// Copies text into name; at each escape character, one(text, i) gives the
// character meant by what starts at i and how many characters that took (0:
// not an escape of the format, and the name is refused).
template <typename One>
bool DecodeEscapes(const std::string& text, char escape, std::string& name, One one) {
    name.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != escape) {
            name += text[i];
            continue;
        }
        // The index passed may equal text.size() when the escape character comes last, so each
        // callable checks its bounds.
        const auto [c, length] = one(text, i + 1);
        if (length == 0) return false;
        name += c;
        // Steps over the code's characters; the loop's own ++i accounts for the escape character.
        // In "%0Dx" i goes from 0 to 2, then to 3, the 'x'.
        i += length;
    }
    return true;
}

// The name of a coreutils line whose line began with a backslash.
bool Unescape(const std::string& text, std::string& name) {
    return DecodeEscapes(text, '\\', name, [](const std::string& t, size_t at) -> std::pair<char, size_t> {
        // A backslash that ends the name becomes '\0' here, which matches no escape, so the name
        // is refused.
        const char c = at < t.size() ? t[at] : '\0';
        if (c == '\\') return {'\\', 1};
        if (c == 'n') return {'\n', 1};
        if (c == 'r') return {'\r', 1};
        return {0, 0};
    });
}

bool PercentDecode(const std::string& text, std::string& name) {
    return DecodeEscapes(text, '%', name, [](const std::string& t, size_t at) -> std::pair<char, size_t> {
        // Two characters must follow the percent sign: in "a%2" at is 2 and the size 3, so the
        // name is refused.
        if (at + 1 >= t.size()) return {0, 0};
        const std::string_view code(t.data() + at, 2);
        if (code == "0D" || code == "0d") return {'\r', 2};
        if (code == "0A" || code == "0a") return {'\n', 2};
        if (code == "25") return {'%', 2};
        // Other codes, such as %20, are refused, not kept as they stand.
        return {0, 0};
    });
}

}  // namespace

ManifestFormat ManifestFormatOf(const Options& options) {
    return options.bagitManifest ? ManifestFormat::Bagit : ManifestFormat::Coreutils;
}

int OpenManifest(const Options& options, const std::vector<std::string>& inputs, PendingFile& manifest) {
    if (!options.haveManifest) return -1;
    const std::string& path = options.manifest;
    if (auto input = InputsNamedBy({path}, inputs)[0])
        return UsageError("the manifest would overwrite the input '" + inputs[*input] + "'");
    const std::string& output = options.jsonOutput;
    // Equal text settles it without asking the file system; the identities find one file under two
    // spellings. An output of "-" is standard output and has no path to compare.
    if (output != "-" && (path == output || SameFile(IdentityOfPath(path.c_str()), IdentityOfPath(output.c_str()))))
        return UsageError("the manifest would overwrite the " + std::string(options.form == Form::Csv ? "CSV" : "JSON") + " output");
    if (IsWaveFile(path)) {
        PrintLine(stderr, WaveFileRefusal(path));
        return 2;
    }
    if (!CreatePendingFile(path, false, manifest)) {
        PrintLine(stderr, StatusLine(AnalysisStatus::OutputUncreatable, {.outputPath = path.c_str()}));
        return 1;
    }
    return -1;
}

bool ReadManifest(const std::string& manifest, ManifestFormat format, size_t digestLength,
                  std::vector<ManifestEntry>& entries, std::vector<std::string>& errors) {
    // Binary mode keeps each CR, so that the format below decides what it means on every platform.
    std::ifstream in(manifest, std::ios::binary);
    if (!in) {
        errors.push_back("cannot read the manifest '" + manifest + "'");
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        errors.push_back("cannot read the manifest '" + manifest + "'");
        return false;
    }
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // On a last line without a line feed this passes the end and stops the loop; a final line
        // feed leaves at equal to the size, so no empty line is counted after it.
        at = end + 1;
        ++number;
        const std::string where = manifest + ":" + std::to_string(number) + ": ";
        // A CR inside a BagIt name is percent-encoded, so a bare one here belongs to the line end.
        // In the coreutils form it stays in the name.
        if (format == ManifestFormat::Bagit && !line.empty() && line.back() == '\r') line.pop_back();
        const bool escaped = format == ManifestFormat::Coreutils && !line.empty() && line[0] == '\\';
        // The marker has to go before the digest is cut out, or every position after it would be
        // off by one.
        if (escaped) line.erase(0, 1);
        ManifestEntry entry;
        entry.digest = line.substr(0, digestLength);
        for (char& c : entry.digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The coreutils tools write two spaces, or a space and '*' (binary
        // mode, the same bytes on POSIX); BagIt takes any run of blanks.
        size_t name = digestLength;
        // The size test comes first and keeps the reads at digestLength and the position after it
        // within the line: with 64 digits a line needs at least 66 characters.
        bool separated = line.size() > digestLength + 1 && line[digestLength] == ' ';
        if (format == ManifestFormat::Coreutils) {
            separated = separated && (line[digestLength + 1] == ' ' || line[digestLength + 1] == '*');
            name += 2;
        } else {
            while (name < line.size() && (line[name] == ' ' || line[name] == '\t')) ++name;
            separated = separated && name < line.size();
        }
        bool named = false;
        // Testing separated first also guards substr, which throws when its start lies past the
        // end of the line.
        if (separated && IsHex(entry.digest) && entry.digest.size() == digestLength) {
            const std::string rest = line.substr(name);
            named = format == ManifestFormat::Bagit ? PercentDecode(rest, entry.path)
                    : escaped                       ? Unescape(rest, entry.path)
                                                    : (entry.path = rest, true);
            named = named && !entry.path.empty();
        }
        if (!named) {
            errors.push_back(where + "not a line of " + std::to_string(digestLength) + "-digit digest, two spaces and a path");
            continue;
        }
        entries.push_back(std::move(entry));
    }
    // True even if lines were refused, so callers must look at errors as well.
    return true;
}

}  // namespace twr::cli
