#include "wav_report.h"

#include <cinttypes>
#include <cmath>

namespace twr {

namespace {

// Truncation toward zero; a rounding residue just below zero gives 0.
unsigned TruncateToUnsigned(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<unsigned>(v);
}

void WriteChannel(std::FILE* out, unsigned number, const ChannelStats& r) {
    std::fprintf(out, "\n  Channel %u:\n", number);
    std::fprintf(out, "    Peak Amplitude:       %.6f (%.2f dBFS)\n", r.peak, Decibels(r.peak));
    std::fprintf(out, "    RMS Amplitude:        %.6f (%.2f dBFS)\n", r.rms, Decibels(r.rms));
    std::fprintf(out, "    Average Amplitude:    %.6f\n", r.meanAbs);
    std::fprintf(out, "    Min Sample Value:     %lld\n", static_cast<long long>(r.minSample));
    std::fprintf(out, "    Max Sample Value:     %lld\n", static_cast<long long>(r.maxSample));
}

}  // namespace

ReportFigures DeriveReportFigures(const WaveScan& scan) {
    const WaveFormat& f = scan.format;
    ReportFigures r;
    if (f.byteRate != 0)
        r.duration = static_cast<double>(scan.dataSize) / static_cast<double>(f.byteRate);
    // Successive truncation, nothing rounded: 1.9996 s shows as 00:00:01.999.
    r.hours = TruncateToUnsigned(r.duration * (1.0 / 3600.0));
    double rest = r.duration - static_cast<double>(r.hours) * 3600.0;
    r.minutes = TruncateToUnsigned(rest * (1.0 / 60.0));
    rest -= static_cast<double>(r.minutes) * 60.0;
    r.seconds = TruncateToUnsigned(rest);
    r.milliseconds = TruncateToUnsigned((rest - static_cast<double>(r.seconds)) * 1000.0);

    r.megabytes = static_cast<double>(scan.fileSize) * (1.0 / 1048576.0);
    r.kilobitsPerSecond = static_cast<double>(uint64_t{f.byteRate} * 8) * 0.001;
    r.frames = FrameCount(scan.dataSize, f.blockAlign);
    r.totalSamples = r.frames * f.channels;
    r.bytesPerSample = f.channels ? f.blockAlign / f.channels : 0;
    return r;
}

double Decibels(double v) { return 20.0 * std::log10(v > 0.0 ? v : 0.000001); }

void FormatCodeName(unsigned formatCode, char name[64]) {
    const char* known = nullptr;
    switch (formatCode) {
        case 1: known = "PCM (uncompressed)"; break;
        case 2: known = "ADPCM"; break;
        case 3: known = "IEEE Float"; break;
        case 6: known = "A-Law"; break;
        case 7: known = "Mu-Law"; break;
        default: break;
    }
    if (known)
        std::snprintf(name, 64, "%s", known);
    else
        std::snprintf(name, 64, "Format Code %u", formatCode);
}

const char* SampleRateLabel(uint32_t sampleRate) {
    switch (sampleRate) {
        case 8000: return "8 kHz";
        case 16000: return "16 kHz";
        case 22050: return "22.05 kHz";
        case 44100: return "44.1 kHz";
        case 48000: return "48 kHz";
        case 96000: return "96 kHz";
        case 192000: return "192 kHz";
        default: return "custom";
    }
}

const char* ChannelLayoutLabel(unsigned channels) {
    switch (channels) {
        case 1: return "Mono";
        case 2: return "Stereo";
        case 4: return "Quadraphonic";
        case 6: return "5.1 Surround";
        case 8: return "7.1 Surround";
        default: return "Multi-channel";
    }
}

bool WriteWavReport(std::FILE* out, const char* inputPath, const WaveScan& scan,
                    const ReportFigures& figures, const ChannelStats* stats) {
    const WaveFormat& f = scan.format;
    char formatName[64];
    FormatCodeName(f.formatCode, formatName);

    std::fputs(kReportRule, out);
    std::fputs(kReportTitle, out);
    std::fputs(kReportRule, out);
    std::fputs("\n", out);
    std::fputs("INPUT FILE:\n", out);
    std::fprintf(out, "  Filename:               %s\n", inputPath);
    std::fputs("\n", out);
    std::fputs("FILE INFORMATION:\n", out);
    std::fprintf(out, "  File Size:              %" PRIu64 " bytes (%.2f MB)\n", scan.fileSize,
                 figures.megabytes);
    std::fprintf(out, "  RIFF Chunk Size:        %" PRIu64 " bytes (file size - 8)\n", scan.riffSize);
    std::fprintf(out, "  Data Chunk Size:        %" PRIu64 " bytes\n", scan.dataSize);
    std::fputs("\n", out);
    std::fputs("AUDIO FORMAT:\n", out);
    std::fprintf(out, "  Format:                 %s (Code: %u)\n", formatName, unsigned{f.formatCode});
    std::fprintf(out, "  Sample Rate:            %" PRIu32 " Hz (%s)\n", f.sampleRate, SampleRateLabel(f.sampleRate));
    std::fprintf(out, "  Bit Depth:              %u bits\n", unsigned{f.bitsPerSample});
    std::fprintf(out, "  Channels:               %u (%s)\n", unsigned{f.channels}, ChannelLayoutLabel(f.channels));
    std::fputs("\n", out);
    std::fputs("TIMING AND BITRATE:\n", out);
    std::fprintf(out, "  Duration:               %.2f seconds\n", figures.duration);
    std::fprintf(out, "  Duration (formatted):   %02u:%02u:%02u.%03u\n", figures.hours, figures.minutes,
                 figures.seconds, figures.milliseconds);
    std::fprintf(out, "  Byte Rate:              %" PRIu32 " bytes/sec (%.2f kbps)\n", f.byteRate,
                 figures.kilobitsPerSecond);
    std::fprintf(out, "  Frame Align:            %u bytes (block align)\n", unsigned{f.blockAlign});
    std::fputs("\n", out);
    std::fputs("CALCULATED INFORMATION:\n", out);
    std::fprintf(out, "  Total Samples:          %" PRIu64 "\n", figures.totalSamples);
    std::fprintf(out, "  Samples per Channel:    %" PRIu64 "\n", figures.frames);
    std::fprintf(out, "  Bytes per Sample:       %u (block align / channels)\n", figures.bytesPerSample);
    std::fputs("\n", out);
    std::fputs("AMPLITUDE ANALYSIS:\n", out);
    for (unsigned c = 0; c < f.channels; ++c) WriteChannel(out, c + 1, stats[c]);
    std::fputs("\n", out);
    std::fputs(kReportRule, out);
    return std::ferror(out) == 0;
}

}  // namespace twr
