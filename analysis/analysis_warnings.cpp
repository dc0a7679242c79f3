#include "analysis_warnings.h"

#include <cstdio>

#include "sample_decoder.h"
#include "wav_report.h"

namespace twr {

std::string CountOf(uint64_t count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string UndecodedFormat(const WaveScan& scan) {
    const uint16_t code = scan.format.formatCode;
    if (code == 1) return {};
    char name[64];
    if (code != kExtensibleFormatCode) {
        FormatCodeName(code, name);
        return std::string(name) + " data";
    }
    if (!scan.haveExtension) return "EXTENSIBLE data without a whole extension";
    const uint16_t sub = SubFormatCode(scan.extension);
    if (sub == 1) return {};
    if (sub == 0) return "EXTENSIBLE data of a sub-format GUID with no format code";
    FormatCodeName(sub, name);
    return "EXTENSIBLE data of sub-format " + std::string(name);
}

std::vector<AnalysisWarning> AnalysisWarnings(const WaveScan& scan, uint64_t sampleBytesGone) {
    const WaveFormat& f = scan.format;
    std::vector<AnalysisWarning> warnings;
    const uint64_t held = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
    // A stream's placeholder size is not a cut: the samples run to the end
    // of the file, and only the report's arithmetic counts the rest.
    const bool streamed = HasStreamedSize(scan);
    if (streamed) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.3f s", MeasuredDuration(scan));
        warnings.push_back({"streamed-size", "the data chunk's size " + std::to_string(scan.dataSize) +
                                                 " is a stream's placeholder; the file holds " +
                                                 CountOf(held, "byte") + " of samples (" +
                                                 CountOf(MeasuredFrames(scan), "frame") + ", " + seconds +
                                                 "), which the quality figures and the loudness measure; the "
                                                 "report counts the declared size, with " +
                                                 CountOf(MissingSamples(scan), "missing sample") + " as zeros"});
    } else if (scan.dataSize > held) {
        warnings.push_back({"truncated", "the data chunk declares " + CountOf(scan.dataSize, "byte") +
                                             " and the file holds " + std::to_string(held) + "; " +
                                             CountOf(MissingSamples(scan), "sample") +
                                             (MissingSamples(scan) == 1 ? " is" : " are") +
                                             " missing and counted as zeros"});
    }
    if (sampleBytesGone > 0) {
        const uint64_t expected = ExpectedSampleBytes(scan);
        warnings.push_back({"shrunk", "the file was cut short while it was read: " +
                                          std::to_string(expected - sampleBytesGone) + " of the " +
                                          std::to_string(expected) +
                                          " bytes of samples expected were read; the rest count as zeros"});
    }
    // Float samples are read as floats by all but the text report, which reads
    // 64-bit ones not at all (report-undefined says so).
    const SampleContainer container = SampleContainerOf(scan);
    const bool reportReads = container.bytes <= 4 && scan.container == Container::Riff;
    if (std::string what = UndecodedFormat(scan); !what.empty() && !(container.floatData && !reportReads)) {
        if (container.floatData)
            warnings.push_back({"undecoded-format", what + " is not decoded by the text report: its figures "
                                                           "(channelStats) are of the raw bytes as integers; qc and "
                                                           "loudness read the floats"});
        else
            warnings.push_back({"undecoded-format", what + " is not decoded; the figures are of the raw bytes as integers"});
    }
    if (f.bitsPerSample < 8)
        warnings.push_back({"narrow-samples", CountOf(f.bitsPerSample, "bit") +
                                                  " per sample is fewer than 8: no sample is read and every "
                                                  "figure is 0"});
    if (!streamed && f.blockAlign != 0 && scan.dataSize % f.blockAlign != 0)
        warnings.push_back({"partial-frame", "the data chunk ends " + CountOf(scan.dataSize % f.blockAlign, "byte") +
                                                 " into a frame of " + CountOf(f.blockAlign, "byte") +
                                                 "; those bytes are not read"});
    for (AnalysisWarning& w : ReportReadingWarnings(scan)) warnings.push_back(std::move(w));
    return warnings;
}

std::vector<AnalysisWarning> ReportReadingWarnings(const WaveScan& scan) {
    const WaveFormat& f = scan.format;
    const SampleContainer c = SampleContainerOf(scan);
    std::vector<AnalysisWarning> warnings;
    if (scan.container != Container::Riff) {
        warnings.push_back({"report-undefined", std::string("the text report does not read ") +
                                                    ContainerName(scan.container) +
                                                    " files (Not a valid WAV file (RIFF signature not found)); "
                                                    "its figures (channelStats) are absent, qc reads the samples"});
        return warnings;
    }
    if (c.bytes == 0 || ReportReadsContainers(scan)) return warnings;
    const std::string bits = std::to_string(f.bitsPerSample) + "-bit samples";
    const std::string stored = std::to_string(c.bytes) + "-byte container" + (c.bytes == 1 ? "" : "s");
    if (f.bitsPerSample > 32) {
        warnings.push_back({"report-undefined", "the text report does not read " + bits + " (Unsupported bit depth); " +
                                                    "its figures (channelStats) are absent, qc reads them in " +
                                                    stored});
        return warnings;
    }
    const unsigned reportBytes = SampleByteCount(f.bitsPerSample);
    std::string how;
    if (reportBytes == 0)
        how = "reads no byte of " + bits;
    else
        how = "reads " + bits + " as " + std::to_string(reportBytes) + (DecodesCentred(f.bitsPerSample) ? "" : " unsigned") +
              " byte" + (reportBytes == 1 ? "" : "s") + " each, back to back";
    warnings.push_back({"report-reading", "the text report " + how + ", not in the " + stored +
                                              " they are stored in; its figures (channelStats) differ from qc's"});
    return warnings;
}

}  // namespace twr
