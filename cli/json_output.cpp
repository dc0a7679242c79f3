#include "json_output.h"

#include "wav_report.h"

namespace twr::cli {

nlohmann::ordered_json AnalysisToJson(const std::string& path, const WaveAnalysis& analysis,
                                      const std::vector<AnalysisWarning>& warnings) {
    const WaveScan& scan = analysis.scan;
    const WaveFormat& f = scan.format;
    const ReportFigures figures = DeriveReportFigures(scan);
    char formatName[64];
    FormatCodeName(f.formatCode, formatName);
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (size_t c = 0; c < analysis.stats.size(); ++c) {
        const ChannelStats& r = analysis.stats[c];
        channels.push_back({{"channel", c + 1},
                            {"peak", r.peak},
                            {"peakDbfs", Decibels(r.peak)},
                            {"rms", r.rms},
                            {"rmsDbfs", Decibels(r.rms)},
                            {"meanAbs", r.meanAbs},
                            {"min", r.minSample},
                            {"max", r.maxSample}});
    }
    nlohmann::ordered_json warningList = nlohmann::ordered_json::array();
    for (const AnalysisWarning& w : warnings) warningList.push_back({{"code", w.code}, {"message", w.message}});
    return {{"path", path},
            {"fileSize", scan.fileSize},
            {"riffSize", scan.riffSize},
            {"dataSize", scan.dataSize},
            {"formatCode", f.formatCode},
            {"formatName", formatName},
            {"channels", f.channels},
            {"sampleRate", f.sampleRate},
            {"byteRate", f.byteRate},
            {"blockAlign", f.blockAlign},
            {"bitsPerSample", f.bitsPerSample},
            {"duration", figures.duration},
            {"frames", figures.frames},
            {"totalSamples", figures.totalSamples},
            {"bytesPerSample", figures.bytesPerSample},
            {"kbps", figures.kilobitsPerSecond},
            {"megabytes", figures.megabytes},
            {"channelStats", channels},
            {"warnings", warningList}};
}

nlohmann::ordered_json ErrorToJson(const std::string& path, const std::string& message) {
    return {{"path", path}, {"error", message}};
}

std::string DumpDocument(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace twr::cli
