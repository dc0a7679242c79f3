#include "test_support.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace wavtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "twr-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::string WithoutSummary(const std::string& err) {
    // The collection summary: the analysed/failed count of the machine forms,
    // then the lines that follow every batch's first summary line.
    static const char* const kSummary[] = {" files analysed, ", " file analysed, ", "wavreport: files: ",
                                           "wavreport: hours of audio: ", "wavreport: bytes: ",
                                           "wavreport: files with warnings: ", "wavreport: files that failed "};
    std::string kept;
    for (size_t at = 0, end; at < err.size(); at = end + 1) {
        end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at + 1);
        bool summary = false;
        for (const char* s : kSummary) summary = summary || (line.starts_with("wavreport: ") && line.find(s) != std::string::npos);
        if (!summary) kept += line;
    }
    return kept;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::FILE* StreamOf(const std::string& bytes) {
    std::FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

ScannedFile::ScannedFile(const std::string& bytes) : stream(StreamOf(bytes)) {
    twr::ScanWaveFile(stream.get(), scan);
}

std::string StreamText(std::FILE* stream) {
    std::fflush(stream);
    std::rewind(stream);
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, got);
    return text;
}

CapturedConsole::CapturedConsole() {
    std::fflush(stdout);
    std::fflush(stderr);
    outFile = std::tmpfile();
    errFile = std::tmpfile();
    savedOut = dup(STDOUT_FILENO);
    savedErr = dup(STDERR_FILENO);
    dup2(fileno(outFile), STDOUT_FILENO);
    dup2(fileno(errFile), STDERR_FILENO);
}

void CapturedConsole::Finish() {
    if (savedOut < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    savedOut = savedErr = -1;
    out = StreamText(outFile);
    err = StreamText(errFile);
    std::fclose(outFile);
    std::fclose(errFile);
}

CapturedConsole::~CapturedConsole() { Finish(); }

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') rows.back().back() += '"', ++i;
            else if (c == '"') quoted = false;
            else rows.back().back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\n') {
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

}  // namespace wavtest
