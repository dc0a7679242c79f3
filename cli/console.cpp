#include "console.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "wav_analysis.h"

namespace twr::cli {

namespace {

// Characters of the progress line now on the screen; 0 when none is.
size_t shownProgress = 0;

size_t TerminalWidth() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return 80;
}

}  // namespace

void PrintLine(std::FILE* stream, const std::string& line) {
    EraseProgress();
    WriteConsoleLine(stream, line);
}

int ConsoleStatus(int status) {
    // The streams keep their error once a write to them failed, so every line
    // of the run counts: those of PrintLine, the summary, the help.
    const bool outLost = std::fflush(stdout) != 0 || std::ferror(stdout);
    const bool errLost = std::fflush(stderr) != 0 || std::ferror(stderr);
    if (!outLost && !errLost) return status;
    if (status != 0 && status != 3) return status;
    if (outLost) PrintLine(stderr, "Error: Could not write to standard output\n");
    return 1;
}

std::string FileLine(const std::string& input, const std::string& kind, const std::string& text) {
    return input + ": " + kind + ": " + text + "\n";
}

std::string NamedLine(const std::string& input, const std::string& line) { return input + ": " + line; }

void PrintWarnings(const std::string& input, const std::vector<AnalysisWarning>& warnings) {
    for (const AnalysisWarning& w : warnings) PrintLine(stderr, FileLine(input, "warning", w.code + (": " + w.message)));
}

void PrintFailedChecks(const std::string& input, const std::vector<FailedCheck>& failed) {
    for (const FailedCheck& f : failed)
        PrintLine(stderr, FileLine(input, "check failed", std::string(f.name) + " (" + f.measured + ")"));
}

bool ErrorStreamIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

void ShowProgress(const std::string& text) {
    // The last column is left free: a terminal that wraps there would move
    // the cursor to the next line, out of reach of the carriage return.
    const size_t width = TerminalWidth();
    std::string line = text.substr(0, width > 1 ? width - 1 : 1);
    std::string frame = "\r" + line;
    if (line.size() < shownProgress) frame += std::string(shownProgress - line.size(), ' ') + "\r" + line;
    shownProgress = line.size();
    std::fwrite(frame.data(), 1, frame.size(), stderr);
    std::fflush(stderr);
}

void EraseProgress() {
    if (!shownProgress) return;
    const std::string blank = "\r" + std::string(shownProgress, ' ') + "\r";
    shownProgress = 0;
    std::fwrite(blank.data(), 1, blank.size(), stderr);
    std::fflush(stderr);
}

std::string SkippedLine(size_t skipped) {
    return "wavreport: " + std::to_string(skipped) + (skipped == 1 ? " input" : " inputs") + " skipped, already done\n";
}

}  // namespace twr::cli
