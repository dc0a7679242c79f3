#include "inputs.h"

#include <algorithm>
#include <filesystem>

#include "platform_paths.h"

namespace twr::cli {

namespace fs = std::filesystem;

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
    if (name.size() <= suffix.size()) return false;  // a name that is only the suffix has no stem
    return std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char s, char n) { return s == (n >= 'A' && n <= 'Z' ? n - 'A' + 'a' : n); });
}

bool IsRecordingName(const std::string& name) { return EndsWithNoCase(name, ".wav") || EndsWithNoCase(name, ".wave"); }

// Adds the recordings beneath folder (reached as `below` from the folder named).
bool Walk(const fs::path& folder, const fs::path& below, std::vector<Input>& found, std::string& error) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path name = it->path().filename();
        std::error_code entryError;  // an entry that vanished or dangles is passed on as it is
        // A symbolic link to a folder is not entered: it may lead back up, or
        // out of the tree that was named.
        const bool link = it->is_symlink(entryError), folderThere = it->is_directory(entryError);
        if (folderThere && !link) {
            if (!Walk(it->path(), below / name, found, error)) return false;
        } else if (!folderThere && IsRecordingName(PathText(name))) {
            found.push_back({PathText(it->path()), PathText(below / name)});
        }
    }
    if (ec) error = "cannot read the folder '" + PathText(folder) + "': " + ec.message();
    return !ec;
}

}  // namespace

bool CollectInputs(const std::vector<std::string>& arguments, std::vector<Input>& inputs, std::string& error) {
    for (const std::string& argument : arguments) {
        std::error_code ec;
        if (!fs::is_directory(FsPath(argument), ec)) {
            inputs.push_back({argument, ""});
            continue;
        }
        std::vector<Input> found;
        if (!Walk(FsPath(argument), "", found, error)) return false;
        std::sort(found.begin(), found.end(), [](const Input& a, const Input& b) { return a.path < b.path; });
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return true;
}

std::vector<std::string> InputPaths(const std::vector<Input>& inputs) {
    std::vector<std::string> paths;
    for (const Input& input : inputs) paths.push_back(input.path);
    return paths;
}

}  // namespace twr::cli
