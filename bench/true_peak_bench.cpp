// Times each build of the true-peak pass that this processor runs, on five
// minutes of one 48 kHz channel of noise, 4 and 2 times oversampled, so that
// the choice of the widest build rests on a measurement.
//   true_peak_bench [SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "true_peak.h"

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 300.0;
    const size_t count = static_cast<size_t>(seconds * 48000);
    constexpr size_t kRun = 2048;  // the loudness pass's chunk
    std::vector<float> samples(twr::cli::kTruePeakHistory + count);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    for (float& v : samples) v = noise(rng);
    const float* x = samples.data() + twr::cli::kTruePeakHistory;
    std::printf("%-10s %8s %12s %14s\n", "build", "factor", "seconds", "Msamples/s");
    for (const auto* kernels : twr::cli::AvailableTruePeakKernels()) {
        for (unsigned factor : {4u, 2u}) {
            float peak = 0.0f;
            const auto start = std::chrono::steady_clock::now();
            for (size_t at = 0; at < count; at += kRun)
                peak = std::max(peak, kernels->runPeaks(x + at, std::min(kRun, count - at), factor).interpolated);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-10s %8u %12.4f %14.0f   (peak %.6f)\n", kernels->name, factor, took, count / took / 1e6,
                        peak);
        }
    }
    return 0;
}
