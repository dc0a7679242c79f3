#include "wav_analysis.h"

#include <algorithm>
#include <new>

#include "channel_stats.h"
#include "file_handle.h"
#include "file_identity.h"
#include "sample_decoder.h"
#include "wav_report.h"

namespace twr {

namespace {

// Refusals of formats whose figures cannot be formed: each would divide by
// zero or need a sample wider than 32 bits.
AnalysisStatus CheckFormat(const WaveFormat& f) {
    if (f.channels == 0) return AnalysisStatus::NoChannels;
    if (f.blockAlign == 0) return AnalysisStatus::NoBlockAlign;
    if (f.bitsPerSample > 32) return AnalysisStatus::BitDepthUnsupported;
    return AnalysisStatus::Ok;
}

// Counts the sample bytes the pass reads, and hands each block on.
struct ReadCount {
    const BlockObserver* next;
    uint64_t bytes = 0;

    static void Observe(void* context, const unsigned char* bytes, size_t size) {
        auto& count = *static_cast<ReadCount*>(context);
        count.bytes += size;
        if (count.next) count.next->observe(count.next->context, bytes, size);
    }
    static void Lasting(void* context, const unsigned char* bytes, size_t size) {
        auto& count = *static_cast<ReadCount*>(context);
        count.bytes += size;
        if (count.next) (count.next->lasting ? count.next->lasting : count.next->observe)(count.next->context, bytes, size);
    }
};

// Sample bytes the scan found that the pass did not get from the file: fewer
// arrived, or some that arrived were zeros in place of bytes cut off the file.
uint64_t SampleBytesGone(const WaveScan& scan, const ByteSource& source, uint64_t read) {
    const uint64_t expected = ExpectedSampleBytes(scan);
    if (expected == 0) return 0;
    if (source.intact) {
        const unsigned width = SampleByteCount(scan.format.bitsPerSample);
        const uint64_t end = source.intact(source.context, scan.dataOffset + read);
        read = std::min(read, end > scan.dataOffset ? (end - scan.dataOffset) / width * width : 0);
    }
    return expected > read ? expected - read : 0;
}

}  // namespace

AnalysisStatus AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis,
                               const BlockObserver* observer) {
    return AnalyseWaveFile(inputPath, outputPath, analysis, observer, nullptr);
}

AnalysisStatus AnalyseWaveFile(const char* inputPath, const char* outputPath, WaveAnalysis& analysis,
                               const BlockObserver* observer, const SourceWrapper* wrapper) {
    if (!inputPath) return AnalysisStatus::NoInputPath;
    const InputFile in = OpenInputFile(inputPath);
    if (!in) {
        analysis.systemError = in.Error();
        return AnalysisStatus::InputUnopenable;
    }
    return AnalyseInputFile(in, outputPath, analysis, observer, wrapper);
}

AnalysisStatus AnalyseInputFile(const InputFile& in, const char* outputPath, WaveAnalysis& analysis,
                                const BlockObserver* observer, const SourceWrapper* wrapper, unsigned mostChannels) {
    analysis.opened = in.Identity();
    // Writing the report over the recording would destroy it.
    if (outputPath && PathIsInputFile(outputPath, in)) return AnalysisStatus::OutputIsInput;
    const ByteSource file = in.Source();
    if (AnalysisStatus status = ScanWave(file, in.Size(), analysis.scan); status != AnalysisStatus::Ok) return status;
    return MeasureScannedWave(in, file, analysis, observer, wrapper, mostChannels);
}

AnalysisStatus MeasureScannedWave(const InputFile& in, const ByteSource& file, WaveAnalysis& analysis,
                                  const BlockObserver* observer, const SourceWrapper* wrapper, unsigned mostChannels) {
    const WaveScan& scan = analysis.scan;
    // The report reads RIFF files only, and says of the others what it says
    // of any file that is not one; the scan is kept for those who read them.
    if (scan.container != Container::Riff) return AnalysisStatus::NotRiff;
    const AnalysisStatus format = CheckScannedWave(scan);
    // Refused before anything is allocated for the channels (samples of
    // more than 32 bits are measured all the same).
    const bool measurable = format == AnalysisStatus::Ok || format == AnalysisStatus::BitDepthUnsupported;
    if (mostChannels && measurable && scan.format.channels > mostChannels) return AnalysisStatus::TooManyChannels;
    if (format != AnalysisStatus::Ok) return format;

    try {
        analysis.stats.assign(scan.format.channels, ChannelStats{});
    } catch (const std::bad_alloc&) {
        return AnalysisStatus::AllocationFailed;
    }
    // The samples come from the stream the scan walked: a file replaced at
    // its path meanwhile cannot lend the report its samples.
    ByteSource source = file;
    if (wrapper) {
        const uint64_t bytes = uint64_t{FrameCount(scan.dataSize, scan.format.blockAlign)} * scan.format.channels *
                               SampleByteCount(scan.format.bitsPerSample);
        source = wrapper->begin(wrapper->context, in, source, scan.dataOffset, bytes,
                                SampleByteCount(scan.format.bitsPerSample));
    }
    // Ended also when the pass throws: the wrapper's threads may be reading
    // lent bytes, which its caller then releases.
    struct Ending {
        const SourceWrapper* wrapper;
        ~Ending() { Now(); }
        void Now() {
            if (wrapper) wrapper->end(wrapper->context);
            wrapper = nullptr;
        }
    } ending{wrapper};
    ReadCount count{observer};
    const BlockObserver counted{&count, ReadCount::Observe, ReadCount::Lasting};
    const bool measured = ComputeChannelStats(source, scan, analysis.stats.data(), &counted);
    if (measured) analysis.sampleBytesGone = SampleBytesGone(scan, source, count.bytes);
    ending.Now();
    if (!measured) {
        analysis.stats.clear();
        return AnalysisStatus::StatisticsFailed;
    }
    return AnalysisStatus::Ok;
}

AnalysisStatus CheckScannedWave(const WaveScan& scan) {
    if (!scan.haveFormat) return AnalysisStatus::NoFormatChunk;
    if (!scan.haveData) return AnalysisStatus::NoDataChunk;
    return CheckFormat(scan.format);
}

bool ReadByOtherForms(AnalysisStatus status, const WaveScan& scan) {
    return status == AnalysisStatus::NotRiff && scan.container != Container::Riff;
}

StatusSubject SubjectOf(const char* inputPath, const char* outputPath, const WaveAnalysis& analysis) {
    return StatusSubject{inputPath, outputPath, analysis.scan.format.bitsPerSample, analysis.scan.format.channels};
}

AnalysisStatus WriteOutputFile(const char* outputPath, const std::function<bool(std::FILE*)>& write) {
    FileHandle out = OpenFile(outputPath, "w");
    if (!out) return AnalysisStatus::OutputUncreatable;
    bool written = write(out.get());
    written = std::fclose(out.release()) == 0 && written;
    return written ? AnalysisStatus::Ok : AnalysisStatus::OutputUnwritable;
}

AnalysisStatus WriteReportFile(const char* outputPath, const char* inputPath, const WaveAnalysis& analysis) {
    return WriteOutputFile(outputPath, [&](std::FILE* out) {
        return WriteWavReport(out, inputPath, analysis.scan, DeriveReportFigures(analysis.scan),
                              analysis.stats.data());
    });
}

std::string CompletionLine(const char* outputPath) {
    return "Analysis complete! Report written to: " + std::string(outputPath) + "\n";
}

void WriteConsoleLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

RunOutcome AnalyseAndReport(const char* inputPath, const char* outputPath) {
    auto failed = [](AnalysisStatus status, const StatusSubject& subject) {
        return RunOutcome{false, status, StatusLine(status, subject), StatusMessage(status, subject), {}};
    };
    if (!inputPath) return failed(AnalysisStatus::NoInputPath, {});
    if (!outputPath) return failed(AnalysisStatus::NoOutputPath, {});
    // Owns its copy of the output path for the whole run, whatever its length.
    const std::string output = outputPath;
    // Formed before the report is written, so that nothing can fail after it.
    std::string completion = CompletionLine(output.c_str());
    WaveAnalysis analysis;
    AnalysisStatus status = AnalyseWaveFile(inputPath, output.c_str(), analysis);
    if (status == AnalysisStatus::Ok) status = WriteReportFile(output.c_str(), inputPath, analysis);
    if (status != AnalysisStatus::Ok) return failed(status, SubjectOf(inputPath, output.c_str(), analysis));
    return RunOutcome{true, status, std::move(completion), {}, AnalysisWarnings(analysis.scan, analysis.sampleBytesGone)};
}

int RunWavAnalysis(const char* inputPath, const char* outputPath, const RunConsole& console) {
    RunOutcome outcome = AnalyseAndReport(inputPath, outputPath);
    WriteConsoleLine(outcome.written ? console.out : console.err, outcome.line);
    return outcome.written ? 1 : 0;
}

int RunWavAnalysis(const char* inputPath, const char* outputPath) {
    return RunWavAnalysis(inputPath, outputPath, RunConsole{stdout, stderr});
}

}  // namespace twr
