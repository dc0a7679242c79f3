#include "input_source.h"

#include "console.h"

namespace twr::cli {

int OpenInputs(const Options& options, InputSource& source) {
    std::string error;
    if (!CollectInputs(options.paths, source.named, error)) return UsageError(error);
    if (!options.haveFilesFrom) return -1;
    ListStatus status = OpenPathList(options.filesFrom, options.nulSeparated, source.list);
    if (status != ListStatus::Path) {
        PrintLine(stderr, ListStatusMessage(status, options.filesFrom));
        return 1;
    }
    source.haveList = true;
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
    ListStatus status = NextListedPath(source.list, input.path);
    if (status == ListStatus::Path) return true;
    if (status != ListStatus::End) source.error = ListStatusMessage(status, source.list.name);
    source.haveList = false;
    return false;
}

}  // namespace twr::cli
