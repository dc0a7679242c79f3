// The extension module under the Python package wavreports: the analysis
// library's own functions, called in process. Paths come in as the bytes
// os.fsencode gives and texts go back as bytes, so that the package decodes
// them the way Python decodes file names. The GIL is released while a file
// is read and measured.
#include <pybind11/pybind11.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "TindrelWAVReporterVersion.h"
#include "analysis_status.h"
#include "format_sniff.h"
#include "wav_analysis.h"
#include "wav_report.h"

namespace py = pybind11;

namespace {

// The statuses as the package names them (WavError.status).
const char* StatusName(twr::AnalysisStatus status) {
    using S = twr::AnalysisStatus;
    switch (status) {
        case S::Ok: return "ok";
        case S::NoInputPath: return "no_input_path";
        case S::NoOutputPath: return "no_output_path";
        case S::InputUnopenable: return "input_unopenable";
        case S::OutputIsInput: return "output_is_input";
        case S::HeaderUnreadable: return "header_unreadable";
        case S::NotRiff: return "not_riff";
        case S::FormUnreadable: return "form_unreadable";
        case S::NotWave: return "not_wave";
        case S::NoFormatChunk: return "no_format_chunk";
        case S::NoDataChunk: return "no_data_chunk";
        case S::NoChannels: return "no_channels";
        case S::NoBlockAlign: return "no_block_align";
        case S::BitDepthUnsupported: return "bit_depth_unsupported";
        case S::AllocationFailed: return "allocation_failed";
        case S::StatisticsFailed: return "statistics_failed";
        case S::OutputUncreatable: return "output_uncreatable";
        case S::OutputUnwritable: return "output_unwritable";
        case S::OutOfMemory: return "out_of_memory";
        case S::TooManyChannels: return "too_many_channels";
    }
    return "unknown";
}

// A failure as the package raises it: (status, message, note).
py::tuple Failure(twr::AnalysisStatus status, const std::string& message, const std::string& note) {
    return py::make_tuple(StatusName(status), py::bytes(message), py::bytes(note));
}

// The report's text in memory, written by the report writer itself.
struct MemoryText {
    char* data = nullptr;
    size_t size = 0;
    ~MemoryText() { std::free(data); }
};

bool WriteReportText(const std::string& path, const twr::WaveAnalysis& analysis, std::string& text) {
#if !defined(_WIN32)
    MemoryText memory;
    std::FILE* out = open_memstream(&memory.data, &memory.size);
#else
    std::FILE* out = std::tmpfile();
#endif
    if (!out) return false;
    bool written = twr::WriteWavReport(out, path.c_str(), analysis.scan, twr::DeriveReportFigures(analysis.scan),
                                       analysis.stats.data());
#if !defined(_WIN32)
    written = std::fclose(out) == 0 && written;
    if (written) text.assign(memory.data, memory.size);
#else
    written = std::fflush(out) == 0 && written;
    const long size = written ? std::ftell(out) : -1;
    if (size >= 0) {
        text.resize(static_cast<size_t>(size));
        std::rewind(out);
        written = std::fread(text.data(), 1, text.size(), out) == text.size();
    }
    written = std::fclose(out) == 0 && written && size >= 0;
#endif
    return written;
}

// (True, report) or (False, (status, message, note)).
py::tuple Report(const py::bytes& pathBytes) {
    const std::string path = pathBytes;
    twr::WaveAnalysis analysis;
    twr::AnalysisStatus status;
    std::string text;
    {
        py::gil_scoped_release unlocked;
        status = twr::AnalyseWaveFile(path.c_str(), nullptr, analysis);
        if (status == twr::AnalysisStatus::Ok && !WriteReportText(path, analysis, text))
            status = twr::AnalysisStatus::OutOfMemory;
    }
    if (status == twr::AnalysisStatus::Ok) return py::make_tuple(true, py::bytes(text));
    std::string note;
    if (twr::ReadByOtherForms(status, analysis.scan))
        note = std::string(twr::ContainerName(analysis.scan.container)) + " file; analyse() and scan() read it";
    else
        note = twr::FailureNote(status, analysis);
    const std::string message = twr::StatusMessage(status, twr::SubjectOf(path.c_str(), nullptr, analysis));
    return py::make_tuple(false, Failure(status, message, note));
}

}  // namespace

PYBIND11_MODULE(_wavreports, m) {
    m.doc() = "The analysis library of wavreports, in process; use the package wavreports.";
    m.attr("__version__") = TWR_VERSION_STRING;
    m.def("report", &Report, py::arg("path"),
          "report(path: bytes) -> (True, report bytes) or (False, (status, message bytes, note bytes))");
}
