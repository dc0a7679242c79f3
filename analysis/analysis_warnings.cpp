#include "analysis_warnings.h"

#include "wav_analysis.h"
#include "wav_report.h"

namespace twr {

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

std::vector<AnalysisWarning> AnalysisWarnings(const WaveAnalysis& analysis) {
    const WaveScan& scan = analysis.scan;
    const WaveFormat& f = scan.format;
    std::vector<AnalysisWarning> warnings;
    const uint64_t held = scan.fileSize > scan.dataOffset ? scan.fileSize - scan.dataOffset : 0;
    if (scan.dataSize > held)
        warnings.push_back({"truncated", "the data chunk declares " + std::to_string(scan.dataSize) +
                                             " bytes and the file holds " + std::to_string(held) + "; " +
                                             std::to_string(MissingSamples(scan)) +
                                             " samples are missing and counted as zeros"});
    if (analysis.sampleBytesGone > 0) {
        const uint64_t expected = ExpectedSampleBytes(scan);
        warnings.push_back({"shrunk", "the file was cut short while it was read: " +
                                          std::to_string(expected - analysis.sampleBytesGone) + " of the " +
                                          std::to_string(expected) +
                                          " bytes of samples expected were read; the rest count as zeros"});
    }
    if (std::string what = UndecodedFormat(scan); !what.empty())
        warnings.push_back({"undecoded-format", what + " is not decoded; the figures are of the raw bytes as integers"});
    if (f.bitsPerSample < 8)
        warnings.push_back({"narrow-samples", std::to_string(f.bitsPerSample) +
                                                  " bits per sample is fewer than 8: no sample is read and every "
                                                  "figure is 0"});
    if (f.blockAlign != 0 && scan.dataSize % f.blockAlign != 0)
        warnings.push_back({"partial-frame", "the data chunk ends " + std::to_string(scan.dataSize % f.blockAlign) +
                                                 " bytes into a frame of " + std::to_string(f.blockAlign) +
                                                 " bytes; those bytes are not read"});
    return warnings;
}

}  // namespace twr
