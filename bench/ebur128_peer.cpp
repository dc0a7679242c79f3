// The peer of the loudness benchmark: libebur128 alone measuring a file as a
// scanner built on it does in true-peak mode (integrated loudness, loudness
// range, true peak), reading the samples straight into its integer form.
//   ebur128_peer FILE
#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "file_handle.h"
#include "sample_decoder.h"
#include "wave_scan.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ebur128_peer FILE\n");
        return 2;
    }
    twr::FileHandle in = twr::OpenFile(argv[1], "rb");
    twr::WaveScan scan;
    if (!in || twr::ScanWaveFile(in.get(), scan) != twr::AnalysisStatus::Ok || !scan.haveData) {
        std::fprintf(stderr, "ebur128_peer: cannot read %s\n", argv[1]);
        return 1;
    }
    const unsigned channels = scan.format.channels, bits = scan.format.bitsPerSample, width = bits / 8;
    if (bits != 16 && bits != 24) {
        std::fprintf(stderr, "ebur128_peer: 16- and 24-bit PCM only\n");
        return 1;
    }
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
        ebur128_init(channels, scan.format.sampleRate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* s) { ebur128_destroy(&s); });
    // libebur128's default channel map is the WAV order of 5.1: L R C LFE Ls Rs.
    twr::SeekStream(in.get(), static_cast<int64_t>(scan.dataOffset), SEEK_SET);
    constexpr size_t kFrames = 4800;
    std::vector<unsigned char> bytes(kFrames * channels * width);
    std::vector<short> shorts(kFrames * channels);
    std::vector<int> ints(kFrames * channels);
    uint64_t left = scan.dataSize / (uint64_t{channels} * width);
    while (left > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, kFrames));
        const size_t got = std::fread(bytes.data(), channels * width, want, in.get());
        if (got == 0) break;
        left -= got;
        twr::DecodeSampleRun(bytes.data(), got * channels, width, bits, ints.data());
        if (bits == 16) {
            for (size_t i = 0; i < got * channels; ++i) shorts[i] = static_cast<short>(ints[i]);
            ebur128_add_frames_short(st.get(), shorts.data(), got);
        } else {
            for (size_t i = 0; i < got * channels; ++i) ints[i] = static_cast<int>(static_cast<unsigned>(ints[i]) << 8);
            ebur128_add_frames_int(st.get(), ints.data(), got);
        }
    }
    double integrated = 0, range = 0, peak = 0;
    ebur128_loudness_global(st.get(), &integrated);
    ebur128_loudness_range(st.get(), &range);
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st.get(), c, &p);
        peak = std::max(peak, p);
    }
    std::printf("I %.2f LUFS  LRA %.2f LU  true peak %.2f dBTP\n", integrated, range, 20 * std::log10(peak));
    return 0;
}
