#include "input_source.h"

#include "console.h"
#include "output_checks.h"

namespace twr::cli {

int OpenInputs(const Options& options, InputSource& source) {
    std::string error;
    if (!CollectInputs(options.paths, source.named, error)) return UsageError(error);
    if (!options.haveFilesFrom) return -1;
    ListStatus status = OpenPathList(options.filesFrom, options.nulSeparated, source.list);
    if (status == ListStatus::Path) {
        source.listFile = RegularFileOf(source.list.stream);
        status = NextListedPath(source.list, source.first);
    }
    if (status == ListStatus::End) return -1;
    if (status != ListStatus::Path) {
        PrintLine(stderr, ListStatusMessage(status, options.filesFrom));
        return 1;
    }
    source.haveList = source.haveFirst = true;
    return -1;
}

bool NextInput(InputSource& source, Input& input) {
    if (source.nextNamed < source.named.size()) {
        // Handed out once, so its memory can go with it.
        input = std::move(source.named[source.nextNamed++]);
        return true;
    }
    if (!source.haveList) return false;
    input.below.clear();
    input.listed = true;
    if (source.haveFirst) {
        source.haveFirst = false;
        input.path = std::move(source.first);
        return true;
    }
    ListStatus status = NextListedPath(source.list, input.path);
    if (status == ListStatus::Path) return true;
    if (status != ListStatus::End) source.error = ListStatusMessage(status, source.list.name);
    source.haveList = false;
    return false;
}

std::string ListDescription(const std::string& listName) {
    return listName == "-" ? "the list on standard input" : "the list '" + listName + "'";
}

}  // namespace twr::cli
