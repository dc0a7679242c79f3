// The fixed-layout text report and the figures derived for it.
#pragma once

#include <cstdint>
#include <cstdio>

#include "channel_stats.h"
#include "wave_scan.h"

namespace twr {

// Figures computed from the scan, each in one place, for every output form.
struct ReportFigures {
    double duration = 0.0;  // seconds; 0 when the byte rate is 0
    unsigned hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    double megabytes = 0.0;
    double kilobitsPerSecond = 0.0;
    uint64_t frames = 0;          // samples per channel
    uint64_t totalSamples = 0;    // frames x channels
    unsigned bytesPerSample = 0;  // block align / channels
};

ReportFigures DeriveReportFigures(const WaveScan& scan);

// 20 log10(v), with a floor of -120 dB for silence.
double Decibels(double v);

// "PCM (uncompressed)", ... or "Format Code N"; writes at most 63 characters.
void FormatCodeName(unsigned formatCode, char name[64]);
const char* SampleRateLabel(uint32_t sampleRate);
const char* ChannelLayoutLabel(unsigned channels);

// The rule above and below the title, which also closes the report after a
// blank line: a file that begins with kReportRule and kReportTitle and ends
// with "\n\n" and kReportRule is a whole report.
inline constexpr char kReportRule[] = "========================================\n";
inline constexpr char kReportTitle[] = "WAV FILE ANALYSIS REPORT\n";

// Writes the whole report; returns false if any write failed.
bool WriteWavReport(std::FILE* out, const char* inputPath, const WaveScan& scan,
                    const ReportFigures& figures, const ChannelStats* stats);

}  // namespace twr
