#include "progress.h"

#include <cstdio>
#include <filesystem>

#include "console.h"
#include "platform_paths.h"

namespace twr::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFirstShown = std::chrono::seconds(1);
constexpr auto kRefresh = std::chrono::milliseconds(200);

// Bytes in binary units, one decimal: "512 B", "1.5 KiB", "16.0 GiB".
std::string Bytes(double n) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    size_t u = 0;
    while (n >= 1024 && u + 1 < sizeof units / sizeof *units) n /= 1024, ++u;
    char text[32];
    if (u == 0) std::snprintf(text, sizeof text, "%.0f B", n);
    else std::snprintf(text, sizeof text, "%.1f %s", n, units[u]);
    return text;
}

// "42 s", "3:05", "1:02:03"
std::string Duration(double seconds) {
    const unsigned long long s = static_cast<unsigned long long>(seconds + 0.5);
    char text[48];
    if (s < 60) std::snprintf(text, sizeof text, "%llu s", s);
    else if (s < 3600) std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    else std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    return text;
}

}  // namespace

bool ProgressWanted(ProgressMode mode) {
    return mode == ProgressMode::On || (mode == ProgressMode::Auto && ErrorStreamIsTerminal());
}

void StartProgress(BatchProgress& progress, ProgressMode mode, const std::vector<std::string>& inputs,
                   bool moreFromList) {
    progress.enabled = ProgressWanted(mode);
    progress.start = Clock::now();
    progress.totalKnown = !moreFromList;
    progress.totalFiles = inputs.size();
    if (!progress.enabled || moreFromList) return;
    for (const std::string& input : inputs) {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(FsPath(input), ec);
        progress.totalBytes += ec ? 0 : size;
    }
}

void CountDone(BatchProgress& progress, const std::string& input) {
    if (!progress.enabled) return;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(FsPath(input), ec);
    progress.doneBytes += ec ? 0 : size;
    ++progress.doneFiles;
}

void TickProgress(BatchProgress& progress) {
    if (!progress.enabled) return;
    const auto now = Clock::now();
    if (now - progress.start < kFirstShown || now - progress.lastShown < kRefresh) return;
    progress.lastShown = now;
    const double seconds = std::chrono::duration<double>(now - progress.start).count();
    ShowProgress(progress.totalKnown ? ProgressText(progress.doneFiles, progress.totalFiles, progress.doneBytes,
                                                    progress.totalBytes, seconds)
                                     : ProgressText(progress.doneFiles, progress.doneBytes, seconds));
}

std::string ProgressText(size_t doneFiles, size_t totalFiles, uint64_t doneBytes, uint64_t totalBytes,
                         double seconds) {
    std::string text = std::to_string(doneFiles) + " of " + std::to_string(totalFiles) + (totalFiles == 1 ? " file, " : " files, ") +
                       Bytes(static_cast<double>(doneBytes)) + " of " + Bytes(static_cast<double>(totalBytes));
    if (seconds > 0 && doneBytes > 0) {
        const double rate = static_cast<double>(doneBytes) / seconds;
        text += ", " + Bytes(rate) + "/s, " + Duration(static_cast<double>(totalBytes - doneBytes) / rate) + " left";
    } else if (seconds > 0 && doneFiles > 0) {  // files of no size that can be read
        text += ", " + Duration(seconds * static_cast<double>(totalFiles - doneFiles) / doneFiles) + " left";
    }
    return "wavreport: " + text;
}

std::string ProgressText(size_t doneFiles, uint64_t doneBytes, double seconds) {
    std::string text = std::to_string(doneFiles) + (doneFiles == 1 ? " file, " : " files, ") +
                       Bytes(static_cast<double>(doneBytes));
    if (seconds > 0 && doneBytes > 0) text += ", " + Bytes(static_cast<double>(doneBytes) / seconds) + "/s";
    return "wavreport: " + text;
}

}  // namespace twr::cli
