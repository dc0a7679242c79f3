// libFuzzer target: the whole analysis on the fuzzer's bytes, read from one
// memory file and reported into another.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wav_analysis.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    int in = memfd_create("fuzz-in", 0);
    int out = memfd_create("fuzz-out", 0);
    if (in < 0 || out < 0) __builtin_trap();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(in, data + done, size - done);
        if (n <= 0) __builtin_trap();
        done += static_cast<size_t>(n);
    }
    const std::string inPath = "/proc/self/fd/" + std::to_string(in);
    const std::string outPath = "/proc/self/fd/" + std::to_string(out);
    twr::RunWavAnalysis(inPath.c_str(), outPath.c_str(), twr::RunConsole{sink, sink});
    close(in);
    close(out);
    return 0;
}
