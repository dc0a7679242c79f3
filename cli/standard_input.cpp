#include "standard_input.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "stream_source.h"

namespace twr::cli {

namespace {

// Standard input's bytes as they come; on Windows in binary mode, so that
// no CR LF is turned into LF nor a Ctrl-Z taken for the end.
size_t PullStandardInput(void*, unsigned char* buffer, size_t size) {
#if defined(_WIN32)
    static std::atomic<bool> binary{false};
    if (!binary.exchange(true)) _setmode(_fileno(stdin), _O_BINARY);
    return std::fread(buffer, 1, size, stdin);
#else
#if defined(F_SETPIPE_SZ)
    // A pipe of 1 MiB rather than the default 64 KiB: the writer and this
    // reader then wake each other a sixteenth as often.
    static std::atomic<bool> widened{false};
    if (!widened.exchange(true)) fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
#endif
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;  // an error ends the stream
    }
#endif
}

const StreamPull kStandardInput{nullptr, PullStandardInput};

}  // namespace

bool IsStandardInput(const std::string& argument) { return argument == "-"; }

bool IsStandardInput(const Input& input) { return !input.listed && input.below.empty() && IsStandardInput(input.path); }

int RefuseStandardInputMisuse(const Options& options) {
    // In the single-file form the second path is OUTPUT, where "-" is standard output.
    const bool batch = options.form != Form::SingleText;
    const size_t inputs = batch ? options.paths.size() : std::min<size_t>(options.paths.size(), 1);
    const auto inputsEnd = options.paths.begin() + static_cast<std::ptrdiff_t>(inputs);
    const auto named = std::count(options.paths.begin(), inputsEnd, std::string("-"));
    if (named == 0) return -1;
    if (named > 1) return UsageError("standard input ('-') is named twice; it can be read only once");
    if (options.haveFilesFrom && options.filesFrom == "-")
        return UsageError("standard input ('-') cannot be both an input and the list of --files-from -");
    if (options.haveDirectory)
        return UsageError("-d names each report after its input, and standard input ('-') has no name; "
                          "write its report with 'wavreport - OUTPUT'");
    return -1;
}

const StreamPull& StandardInputPull() { return kStandardInput; }

}  // namespace twr::cli
