// How fast this machine can read a file at all: the file read with pread
// into private buffers by 1 to N threads, each its own contiguous share, in
// rounds (every count once a round, so that a shared machine's changes of
// speed fall on all of them alike). Prints each count's best and median wall
// time, then the two lines the file benchmark reads:
//
//     limit SECONDS THREADS     the best time of any count, and that count
//     one SECONDS PROCESSOR     one thread's best time, and the processor
//                               time (user + system) of that run
//
//     read_limit FILE [--threads N] [--rounds R] [--block KIB]
//
// N defaults to the processors this process may run on; the buffers are
// 256 KiB by default, small enough to stay in a processor's cache, as the
// passes' own blocks do. Reading the file once first brings it into the
// page cache; the figures are then those of memory, not of the disk.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "thread_team.h"

namespace {

struct Times {
    double wall = 0;
    double processor = 0;
    bool ok = true;
};

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Reads [from, to) of fd in blocks into its own buffer; false on a short read.
bool ReadShare(int fd, uint64_t from, uint64_t to, size_t block) {
    constexpr size_t kPage = 4096;
    std::unique_ptr<unsigned char[]> storage(new unsigned char[block + kPage]);
    const auto address = reinterpret_cast<uintptr_t>(storage.get());
    unsigned char* buffer = storage.get() + (kPage - address % kPage) % kPage;
    for (uint64_t at = from; at < to;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(block, to - at));
        const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(at));
        if (got <= 0) return false;
        at += static_cast<uint64_t>(got);
    }
    return true;
}

// One read of the whole file by `threads` threads; the threads are started
// before the clock is, so that only the reading is timed.
Times ReadOnce(int fd, uint64_t size, unsigned threads, size_t block) {
    std::latch start(threads + 1);
    std::vector<std::thread> team;
    std::vector<char> ok(threads, 1);
    // Shares end on block boundaries, so that every read but the last is whole.
    const uint64_t blocks = (size + block - 1) / block;
    for (unsigned t = 0; t < threads; ++t) {
        const uint64_t from = std::min(size, blocks * t / threads * block);
        const uint64_t to = std::min(size, blocks * (t + 1) / threads * block);
        team.emplace_back([&, t, from, to] {
            start.arrive_and_wait();
            ok[t] = ReadShare(fd, from, to, block);
        });
    }
    // The clock starts before the threads are let go: taken after, it would
    // miss what they read while this thread waited for a processor.
    const double cpu0 = ProcessorSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    start.arrive_and_wait();
    for (std::thread& t : team) t.join();
    const auto t1 = std::chrono::steady_clock::now();
    Times times;
    times.wall = std::chrono::duration<double>(t1 - t0).count();
    times.processor = ProcessorSeconds() - cpu0;
    times.ok = std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    return times;
}

int Usage() {
    std::fprintf(stderr, "usage: read_limit FILE [--threads N] [--rounds R] [--block KIB]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* path = argv[1];
    unsigned most = twr::cli::UsableProcessors();
    int rounds = 5;
    size_t block = 256 * 1024;
    for (int i = 2; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        const std::string flag = argv[i];
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0) return Usage();
        if (flag == "--threads") {
            most = static_cast<unsigned>(value);
        } else if (flag == "--rounds") {
            rounds = static_cast<int>(value);
        } else if (flag == "--block") {
            block = static_cast<size_t>(value) * 1024;
        } else {
            return Usage();
        }
    }
    const int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0) {
        std::fprintf(stderr, "read_limit: cannot read %s\n", path);
        return 1;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (!ReadOnce(fd, size, 1, block).ok) {  // into the page cache
        std::fprintf(stderr, "read_limit: %s was cut short while read\n", path);
        return 1;
    }
    std::vector<std::vector<Times>> runs(most);
    for (int r = 0; r < rounds; ++r)
        for (unsigned t = 1; t <= most; ++t) {
            runs[t - 1].push_back(ReadOnce(fd, size, t, block));
            if (!runs[t - 1].back().ok) {
                std::fprintf(stderr, "read_limit: %s was cut short while read\n", path);
                return 1;
            }
        }
    close(fd);
    std::printf("%s: %llu bytes, blocks of %zu KiB, %d rounds, up to %u threads\n", path,
                static_cast<unsigned long long>(size), block / 1024, rounds, most);
    std::printf("%-8s %10s %10s\n", "threads", "best s", "median s");
    unsigned bestThreads = 1;
    double best = 0;
    Times one;
    for (unsigned t = 1; t <= most; ++t) {
        std::vector<Times>& times = runs[t - 1];
        std::sort(times.begin(), times.end(), [](const Times& a, const Times& b) { return a.wall < b.wall; });
        std::printf("%-8u %10.4f %10.4f\n", t, times.front().wall, times[times.size() / 2].wall);
        if (t == 1) one = times.front();
        if (t == 1 || times.front().wall < best) {
            best = times.front().wall;
            bestThreads = t;
        }
    }
    std::printf("limit %.6f %u\n", best, bestThreads);
    std::printf("one %.6f %.6f\n", one.wall, one.processor);
    return 0;
}
