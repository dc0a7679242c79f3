#include "output_checks.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console.h"
#include "file_handle.h"
#include "options.h"

namespace twr::cli {

namespace {

bool BeginsAsRecording(const char (&tag)[4]) {
    for (const char* wave : {"RIFF", "RIFX", "RF64", "BW64"})
        if (std::memcmp(tag, wave, 4) == 0) return true;
    return false;
}

}  // namespace

std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<FileIdentity>& outputs,
                                                 const std::vector<std::string>& inputs) {
    std::vector<std::optional<size_t>> named(outputs.size());
    bool any = false;
    for (const FileIdentity& id : outputs) any = any || id.exists;
    if (!any) return named;
    // Each path is looked up once, so a batch written again over its earlier
    // reports is checked in one pass, not pair by pair.
    std::map<std::pair<uint64_t, uint64_t>, size_t> inputAt;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const FileIdentity id = IdentityOfPath(inputs[i].c_str());
        if (id.exists) inputAt.emplace(std::make_pair(id.device, id.index), i);
    }
    for (size_t o = 0; o < outputs.size() && !inputAt.empty(); ++o) {
        if (!outputs[o].exists) continue;
        if (auto it = inputAt.find({outputs[o].device, outputs[o].index}); it != inputAt.end()) named[o] = it->second;
    }
    return named;
}

std::vector<std::optional<size_t>> InputsNamedBy(const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs) {
    std::vector<FileIdentity> ids;
    ids.reserve(outputs.size());
    for (const std::string& output : outputs) ids.push_back(IdentityOfPath(output.c_str()));
    return InputsNamedBy(ids, inputs);
}

bool IsWaveFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(FsPath(path), ec)) return false;
    FileHandle f = OpenFile(path.c_str(), "rb");
    char tag[4];
    return f && std::fread(tag, 1, 4, f.get()) == 4 && BeginsAsRecording(tag);
}

bool NamedAsRecording(const std::string& path) {
    const std::string extension = PathText(FsPath(path).extension());
    std::string lower;
    for (char c : extension) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == ".wav" || lower == ".wave" || lower == ".rf64" || lower == ".bw64";
}

std::string WaveFileRefusal(const std::string& path) {
    return "Error: Output file '" + path + "' is a WAV file; not replacing it\n";
}

FileIdentity RegularFileOf(std::FILE* stream) {
#if defined(_WIN32)
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)))) != FILE_TYPE_DISK) return {};
#else
    struct stat st;
    if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return {};
#endif
    return IdentityOfStream(stream);
}

FileIdentity StandardOutputFile() { return RegularFileOf(stdout); }

bool StandardOutputIsWaveFile() {
    if (!StandardOutputFile().exists) return false;
    char tag[4];
#if defined(_WIN32)
    // Opened for writing only; a second handle to the same file reads it.
    HANDLE h = ReOpenFile(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED at{};  // offset 0, whatever the handle's position
    DWORD got = 0;
    const bool read = ReadFile(h, tag, 4, &got, &at) && got == 4;
    CloseHandle(h);
    return read && BeginsAsRecording(tag);
#else
    // A descriptor opened for reading too (1<>FILE) reads at once; one opened
    // for writing only (>>FILE) is opened again for reading, through /dev/fd.
    if (pread(STDOUT_FILENO, tag, 4, 0) == 4) return BeginsAsRecording(tag);
    const int fd = open("/dev/fd/1", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool read = pread(fd, tag, 4, 0) == 4;
    close(fd);
    return read && BeginsAsRecording(tag);
#endif
}

std::string StandardOutputWaveRefusal() { return "Error: Standard output is a WAV file; not writing to it\n"; }

std::string StandardOutputIsInputMessage() { return "Standard output is the input file"; }

int RefuseStandardOutput(const std::vector<std::string>& inputs, const FileIdentity& list,
                         const std::string& listName) {
    const FileIdentity out = StandardOutputFile();
    if (!out.exists) return -1;
    if (auto input = InputsNamedBy(std::vector<FileIdentity>{out}, inputs)[0])
        return UsageError("standard output is the input '" + inputs[*input] + "'");
    if (SameFile(out, list)) return UsageError("standard output is " + listName);
    if (StandardOutputIsWaveFile()) {
        PrintLine(stderr, StandardOutputWaveRefusal());
        return 2;
    }
    return -1;
}

}  // namespace twr::cli
