#include <gtest/gtest.h>

#include <cstdio>

#include "test_support.h"
#include "wav_report.h"

using namespace wavtest;

namespace {

twr::WaveScan ScanOf(uint32_t dataSize, uint32_t byteRate, uint16_t channels = 2, uint16_t blockAlign = 4) {
    twr::WaveScan s;
    s.fileSize = 44 + uint64_t{dataSize};
    s.riffSize = 36 + dataSize;
    s.dataSize = dataSize;
    s.format = {1, channels, 44100, byteRate, blockAlign, 16};
    s.haveFormat = s.haveData = true;
    return s;
}

std::string FormattedDuration(const twr::ReportFigures& r) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f|%02u:%02u:%02u.%03u", r.duration, r.hours, r.minutes, r.seconds,
                  r.milliseconds);
    return text;
}

TEST(DeriveReportFigures, Durations) {
    struct Case {
        uint32_t dataSize, byteRate;
        const char* expect;
    } cases[] = {
        {1764000, 176400, "10.00|00:00:10.000"},
        {3725500, 1000, "3725.50|01:02:05.500"},
        // 1.2 lies just below its decimal: the duration rounds up, the milliseconds truncate.
        {211680, 176400, "1.20|00:00:01.199"},
        {19996, 10000, "2.00|00:00:01.999"},
        {4294967295u, 1, "4294967295.00|1193046:28:15.000"},
        {1000, 0, "0.00|00:00:00.000"},
        {0, 176400, "0.00|00:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormattedDuration(twr::DeriveReportFigures(ScanOf(c.dataSize, c.byteRate))), c.expect)
            << c.dataSize << " / " << c.byteRate;
}

TEST(DeriveReportFigures, CountsRatesAndSizes) {
    twr::WaveScan s = ScanOf(1764003, 176400);
    twr::ReportFigures r = twr::DeriveReportFigures(s);
    EXPECT_EQ(r.frames, 441000u);
    EXPECT_EQ(r.totalSamples, 882000u);
    EXPECT_EQ(r.bytesPerSample, 2u);
    EXPECT_DOUBLE_EQ(r.kilobitsPerSecond, 1411.2);

    // Byte rates whose bit count passes 2^32 keep their true kbps.
    s.format.byteRate = 0xFFFFFFFFu;
    EXPECT_DOUBLE_EQ(twr::DeriveReportFigures(s).kilobitsPerSecond, 34359738.36);

    s.fileSize = 1048576;
    EXPECT_EQ(twr::DeriveReportFigures(s).megabytes, 1.0);
    s.fileSize = 5ull << 30;  // files of 2 GiB and more
    EXPECT_EQ(twr::DeriveReportFigures(s).megabytes, 5120.0);

    // Totals of many channels and frames do not wrap.
    s = ScanOf(0xFFFFFFFFu, 1, 65535, 1);
    r = twr::DeriveReportFigures(s);
    EXPECT_EQ(r.frames, 0xFFFFFFFFu);
    EXPECT_EQ(r.totalSamples, 0xFFFFFFFFull * 65535);
    EXPECT_EQ(r.bytesPerSample, 0u);
}

TEST(ReportLabels, Tables) {
    char name[64];
    const std::pair<unsigned, const char*> names[] = {{1, "PCM (uncompressed)"}, {2, "ADPCM"}, {3, "IEEE Float"},
                                                      {6, "A-Law"},       {7, "Mu-Law"}, {65534, "Format Code 65534"},
                                                      {0, "Format Code 0"}};
    for (auto [code, expect] : names) {
        twr::FormatCodeName(code, name);
        EXPECT_STREQ(name, expect);
    }
    const std::pair<uint32_t, const char*> rates[] = {{8000, "8 kHz"},   {16000, "16 kHz"}, {22050, "22.05 kHz"},
                                                      {44100, "44.1 kHz"}, {48000, "48 kHz"}, {96000, "96 kHz"},
                                                      {192000, "192 kHz"}, {32000, "custom"}, {0, "custom"}};
    for (auto [rate, expect] : rates) EXPECT_STREQ(twr::SampleRateLabel(rate), expect);
    const std::pair<unsigned, const char*> layouts[] = {
        {1, "Mono"},          {2, "Stereo"},         {4, "Quadraphonic"},  {6, "5.1 Surround"},
        {8, "7.1 Surround"}, {3, "Multi-channel"}, {0, "Multi-channel"}, {9, "Multi-channel"}};
    for (auto [channels, expect] : layouts) EXPECT_STREQ(twr::ChannelLayoutLabel(channels), expect);
}

TEST(Decibels, HasASilenceFloor) {
    EXPECT_DOUBLE_EQ(twr::Decibels(1.0), 0.0);
    EXPECT_NEAR(twr::Decibels(0.5), -6.0206, 1e-4);
    EXPECT_DOUBLE_EQ(twr::Decibels(0.0), -120.0);
}

TEST(WriteWavReport, Layout) {
    twr::WaveScan scan = ScanOf(1764000, 176400);
    scan.format.channels = 3;
    scan.format.blockAlign = 6;
    scan.format.sampleRate = 32000;
    scan.format.formatCode = 65534;
    twr::ChannelStats stats[3] = {{1.0, 0.5, 0.25, -32768, 32767}, {}, {0.5, 0.125, 0.0625, -3, 16384}};
    std::FILE* out = std::tmpfile();
    ASSERT_TRUE(twr::WriteWavReport(out, "dir/100% %s name.wav", scan, twr::DeriveReportFigures(scan), stats));
    EXPECT_EQ(StreamText(out),
              "========================================\n"
              "WAV FILE ANALYSIS REPORT\n"
              "========================================\n"
              "\n"
              "INPUT FILE:\n"
              "  Filename:               dir/100% %s name.wav\n"
              "\n"
              "FILE INFORMATION:\n"
              "  File Size:              1764044 bytes (1.68 MB)\n"
              "  RIFF Chunk Size:        1764036 bytes (file size - 8)\n"
              "  Data Chunk Size:        1764000 bytes\n"
              "\n"
              "AUDIO FORMAT:\n"
              "  Format:                 Format Code 65534 (Code: 65534)\n"
              "  Sample Rate:            32000 Hz (custom)\n"
              "  Bit Depth:              16 bits\n"
              "  Channels:               3 (Multi-channel)\n"
              "\n"
              "TIMING AND BITRATE:\n"
              "  Duration:               10.00 seconds\n"
              "  Duration (formatted):   00:00:10.000\n"
              "  Byte Rate:              176400 bytes/sec (1411.20 kbps)\n"
              "  Frame Align:            6 bytes (block align)\n"
              "\n"
              "CALCULATED INFORMATION:\n"
              "  Total Samples:          882000\n"
              "  Samples per Channel:    294000\n"
              "  Bytes per Sample:       2 (block align / channels)\n"
              "\n"
              "AMPLITUDE ANALYSIS:\n"
              "\n"
              "  Channel 1:\n"
              "    Peak Amplitude:       1.000000 (0.00 dBFS)\n"
              "    RMS Amplitude:        0.500000 (-6.02 dBFS)\n"
              "    Average Amplitude:    0.250000\n"
              "    Min Sample Value:     -32768\n"
              "    Max Sample Value:     32767\n"
              "\n"
              "  Channel 2:\n"
              "    Peak Amplitude:       0.000000 (-120.00 dBFS)\n"
              "    RMS Amplitude:        0.000000 (-120.00 dBFS)\n"
              "    Average Amplitude:    0.000000\n"
              "    Min Sample Value:     0\n"
              "    Max Sample Value:     0\n"
              "\n"
              "  Channel 3:\n"
              "    Peak Amplitude:       0.500000 (-6.02 dBFS)\n"
              "    RMS Amplitude:        0.125000 (-18.06 dBFS)\n"
              "    Average Amplitude:    0.062500\n"
              "    Min Sample Value:     -3\n"
              "    Max Sample Value:     16384\n"
              "\n"
              "========================================\n");
    std::fclose(out);
}

TEST(WriteWavReport, ReportsAFailedWrite) {
    std::FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "no /dev/full on this system";
    twr::WaveScan scan = ScanOf(4, 176400);
    twr::ChannelStats stats[2];
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(twr::WriteWavReport(full, "in.wav", scan, twr::DeriveReportFigures(scan), stats));
    std::fclose(full);
}

}  // namespace
