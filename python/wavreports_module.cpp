// The extension module under the Python package wavreports: the analysis
// library's own functions, called in process. Paths come in as the bytes
// os.fsencode gives and texts go back as bytes, so that the package decodes
// them the way Python decodes file names. The GIL is released while a file
// is read and measured.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "TindrelWAVReporterVersion.h"
#include "analysis_status.h"
#include "audit.h"
#include "checks.h"
#include "checksums.h"
#include "format_sniff.h"
#include "inputs.h"
#include "json_output.h"
#include "ordered_stream.h"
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
        case S::FormatAfterSamples: return "format_after_samples";
        case S::StreamReadBack: return "stream_read_back";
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

// ---- The record as Python objects: each JSON value converted directly. ----

py::object StringToPython(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    if (!s) {
        // Bytes that are not UTF-8 (a path's) become what the JSON text
        // shows: each stray sequence replaced as its writer replaces it.
        PyErr_Clear();
        using Json = nlohmann::ordered_json;
        const std::string shown =
            Json::parse(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>();
        s = PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "strict");
        if (!s) throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(s);
}

py::object ToPython(const nlohmann::ordered_json& value) {
    using T = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case T::null: return py::none();
        case T::boolean: return py::bool_(value.get<bool>());
        case T::number_integer: return py::int_(value.get<int64_t>());
        case T::number_unsigned: return py::int_(value.get<uint64_t>());
        case T::number_float: return py::float_(value.get<double>());
        case T::string: return StringToPython(value.get_ref<const std::string&>());
        case T::array: {
            py::list list(value.size());
            size_t i = 0;
            for (const auto& item : value) {
                py::object converted = ToPython(item);
                PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i++), converted.release().ptr());
            }
            return list;
        }
        case T::object: {
            py::dict dict;
            for (const auto& member : value.get_ref<const nlohmann::ordered_json::object_t&>()) {
                if (PyDict_SetItem(dict.ptr(), StringToPython(member.first).ptr(), ToPython(member.second).ptr()) != 0)
                    throw py::error_already_set();
            }
            return dict;
        }
        default: return py::none();  // binary and discarded values: no record holds them
    }
}

// ---- What to measure, from the package's arguments, refused as the tool refuses its options. ----

struct Settings {
    twr::audit::AuditSettings audit;
    bool quality = true;  // the record keeps its "qc" member
    bool lines = false;   // scan hands out each record's JSON Lines line
};

Settings SettingsOf(bool quality, bool loudness, const std::vector<std::string>& checks,
                    const std::vector<std::string>& checksums, std::optional<double> silenceThresholdDb) {
    Settings s;
    s.quality = quality;
    s.audit.quality = quality;
    s.audit.loudness = loudness;
    for (const std::string& text : checks) {
        twr::cli::Check check;
        if (std::string error = twr::cli::ParseCheck(text, check); !error.empty()) throw py::value_error(error);
        // As --check does: the loudness it judges is in the record.
        if (twr::cli::NeedsLoudness(check)) s.audit.loudness = true;
        s.audit.checks.push_back(check);
    }
    if (!checksums.empty()) {
        if (!twr::cli::HaveChecksums())
            throw py::value_error(std::string(twr::cli::kNoChecksums) + ": checksum is not available");
        std::string list;
        for (const std::string& name : checksums) list += (list.empty() ? "" : ",") + name;
        if (std::string error = twr::cli::ParseDigestList(list, s.audit.checksums); !error.empty())
            throw py::value_error(error);
    }
    if (silenceThresholdDb) {
        if (!(*silenceThresholdDb <= 0))
            throw py::value_error("invalid silence threshold (a level in dBFS, at most 0; -inf: only zeros are silence)");
        s.audit.silenceThresholdDb = *silenceThresholdDb;
    }
    return s;
}

nlohmann::ordered_json RecordOf(const twr::audit::InputResult& result, const Settings& settings) {
    nlohmann::ordered_json record = twr::audit::RecordJson(result);
    if (!settings.quality && record.is_object()) record.erase("qc");
    return record;
}

// (record, None), or (record, (status, message, note)) for an input that failed.
py::tuple RecordAndFailure(const twr::audit::InputResult& result, const nlohmann::ordered_json& record) {
    py::object failure = py::none();
    if (!result.measured) failure = Failure(result.status, result.message, result.note);
    return py::make_tuple(ToPython(record), failure);
}

// The tile workers that analyse measures with, made once: starting them took
// ten times as long as measuring a small file. Calls on several Python
// threads share them (each thread gets an accumulator of its own). Never
// destroyed, so that no exit waits on them; a process forked from this one
// has none of their threads (its tiles would queue for no one), so it makes
// its own.
twr::audit::AuditThreads& SharedThreads() {
    static std::mutex mutex;
    static twr::audit::AuditThreads* threads = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
#if !defined(_WIN32)
    static pid_t owner = 0;
    if (owner != getpid()) threads = nullptr;
    owner = getpid();
#endif
    if (!threads) threads = new twr::audit::AuditThreads(std::max(1u, std::thread::hardware_concurrency()));
    return *threads;
}

py::tuple Analyse(const py::bytes& pathBytes, bool quality, bool loudness, const std::vector<std::string>& checks,
                  const std::vector<std::string>& checksum, std::optional<double> silenceThresholdDb) {
    const Settings settings = SettingsOf(quality, loudness, checks, checksum, silenceThresholdDb);
    const std::string path = pathBytes;
    twr::audit::InputResult result;
    nlohmann::ordered_json record;
    {
        py::gil_scoped_release unlocked;
        result = twr::audit::AuditInput(path, settings.audit, SharedThreads());
        record = RecordOf(result, settings);
    }
    return RecordAndFailure(result, record);
}

// The recordings beneath a folder as the tool finds them, or the path itself.
std::vector<py::bytes> Collect(const py::bytes& pathBytes) {
    std::vector<twr::cli::Input> inputs;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = twr::cli::CollectInputs({std::string(pathBytes)}, inputs, error);
    }
    if (!ok) {
        PyErr_SetString(PyExc_OSError, error.c_str());
        throw py::error_already_set();
    }
    std::vector<py::bytes> paths;
    paths.reserve(inputs.size());
    for (const twr::cli::Input& input : inputs) paths.emplace_back(input.path);
    return paths;
}

// ---- scan: the in-order batch on threads of its own, handed out by a Python iterator. ----
//
// The batch runs on a thread of the scan's (its measuring threads with it),
// which never touches Python: the iterator, on the caller's thread, feeds it
// the paths it takes from the Python iterable (a bounded window ahead of
// the records handed out) and takes the records it has made, in order,
// waiting with the GIL released.
bool Finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing();
#else
    return _Py_IsFinalizing();
#endif
}

class Scan {
public:
    Scan(py::iterator inputs, unsigned jobs, Settings settings)
        : inputs_(std::move(inputs)),
          jobs_(jobs ? jobs : std::max(1u, std::thread::hardware_concurrency())),
          ahead_(twr::cli::WindowFor(jobs_) + jobs_),
          settings_(Cancellable(std::move(settings), cancel_)) {
        driver_ = std::thread([this] { Drive(); });
    }
    ~Scan() {
        Stop();
        if (!driver_.joinable()) return;
        // The batch thread runs no Python: other Python threads go on while
        // it ends, and while the interpreter ends it is joined with the GIL held.
        if (Finalizing()) {
            driver_.join();
        } else {
            py::gil_scoped_release unlocked;
            driver_.join();
        }
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    py::object Next() {
        if (busy_) throw py::value_error("the scan is already being iterated on another thread");
        busy_ = true;
        struct Release {
            bool& flag;
            ~Release() { flag = false; }
        } release{busy_};
        if (closed_) throw py::stop_iteration();
        for (;;) {
            Feed();
            Made made;
            bool have = false, over = false;
            {
                py::gil_scoped_release unlocked;
                std::unique_lock<std::mutex> lock(mutex_);
                // A slice at a time, so that a signal's handler (Ctrl-C) runs soon.
                ready_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !made_.empty() || done_; });
                if (!made_.empty()) {
                    made = std::move(made_.front());
                    made_.pop_front();
                    have = true;
                    room_.notify_all();
                } else {
                    over = done_;
                }
            }
            // Checked before a record is handed out, so that an interrupt
            // given while the scan waited is raised here, from the scan.
            if (PyErr_CheckSignals() != 0) {
                py::error_already_set interrupt;
                Close();
                throw interrupt;
            }
            if (have) {
                ++delivered_;
                if (settings_.lines) return StringToPython(made.line);
                return ToPython(made.record);
            }
            if (over) {
                Close();
                if (inputError_) {
                    py::error_already_set error = std::move(*inputError_);
                    inputError_.reset();
                    throw error;
                }
                throw py::stop_iteration();
            }
        }
    }

    // Stops taking inputs, stops the files being measured at their next
    // block, drops their records and ends the batch's threads.
    void Close() {
        Stop();
        if (driver_.joinable()) {
            py::gil_scoped_release unlocked;
            driver_.join();
        }
        closed_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        made_.clear();
    }

private:
    // Takes paths from the Python iterable until the window ahead is full.
    void Feed() {
        while (!inputEnded_ && fed_ - delivered_ < ahead_) {
            PyObject* item = PyIter_Next(inputs_.ptr());
            if (!item) {
                if (PyErr_Occurred()) {
                    py::error_already_set error;
                    if (error.matches(PyExc_KeyboardInterrupt)) {
                        Close();
                        throw error;
                    }
                    // The records of the inputs before it come first.
                    inputError_.emplace(std::move(error));
                }
                EndInputs();
                return;
            }
            py::object owned = py::reinterpret_steal<py::object>(item);
            if (!PyBytes_Check(item)) {
                PyErr_SetString(PyExc_TypeError, "scan: each input must be given as bytes");
                inputError_.emplace();
                EndInputs();
                return;
            }
            std::string path(PyBytes_AS_STRING(item), static_cast<size_t>(PyBytes_GET_SIZE(item)));
            {
                std::lock_guard<std::mutex> lock(mutex_);
                paths_.push_back(std::move(path));
            }
            ++fed_;
            wanted_.notify_one();
        }
    }

    void EndInputs() {
        inputEnded_ = true;
        std::lock_guard<std::mutex> lock(mutex_);
        pathsEnded_ = true;
        wanted_.notify_all();
    }

    static Settings Cancellable(Settings settings, const std::atomic<bool>& cancel) {
        settings.audit.cancel = &cancel;
        return settings;
    }

    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Under the lock: a record the flag cut short finds stopping_ set.
        cancel_.store(true);
        wanted_.notify_all();
        room_.notify_all();
    }

    // What the scan hands out of one input, made on the thread that measured it.
    struct Made {
        nlohmann::ordered_json record;
        std::string line;  // jsonl: the record's line instead
    };
    Made MadeOf(const twr::audit::InputResult& result) const {
        Made made;
        if (settings_.lines) made.line = twr::cli::DumpLine(RecordOf(result, settings_));
        else made.record = RecordOf(result, settings_);
        return made;
    }

    void Drive() {
        twr::audit::AuditThreads threads(jobs_);
        twr::cli::StreamInOrder<std::string, Made>(
            jobs_, twr::cli::WindowFor(jobs_),
            [this](std::string& path) {
                std::unique_lock<std::mutex> lock(mutex_);
                wanted_.wait(lock, [&] { return stopping_ || pathsEnded_ || !paths_.empty(); });
                if (stopping_ || paths_.empty()) return false;
                path = std::move(paths_.front());
                paths_.pop_front();
                return true;
            },
            twr::cli::FailingAlone(
                [&](const std::string& path) { return MadeOf(twr::audit::AuditInput(path, settings_.audit, threads)); },
                // An allocation that failed in this file's work fails this file alone.
                [&](const std::string& path) { return MadeOf(twr::audit::OutOfMemoryInput(path)); }),
            [this](std::string&, Made& made) {
                std::unique_lock<std::mutex> lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || made_.size() < ahead_; });
                if (stopping_) return;
                made_.push_back(std::move(made));
                ready_.notify_one();
            });
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
        ready_.notify_all();
    }

    py::iterator inputs_;
    const unsigned jobs_;
    const size_t ahead_;  // paths given and records held, each at most
    std::atomic<bool> cancel_{false};  // the files being measured stop at their next read
    const Settings settings_;
    std::thread driver_;

    // The caller's (under the GIL).
    size_t fed_ = 0, delivered_ = 0;
    bool inputEnded_ = false, closed_ = false, busy_ = false;
    std::optional<py::error_already_set> inputError_;

    std::mutex mutex_;
    std::condition_variable wanted_, room_, ready_;
    std::deque<std::string> paths_;
    std::deque<Made> made_;
    bool pathsEnded_ = false, stopping_ = false, done_ = false;
};

}  // namespace

PYBIND11_MODULE(_wavreports, m) {
    m.doc() = "The analysis library of wavreports, in process; use the package wavreports.";
    m.attr("__version__") = TWR_VERSION_STRING;
    py::dict features;
    features["loudness"] = true;  // every build has the meter
    features["checksums"] = twr::cli::HaveChecksums();
    m.attr("features") = features;
    m.def("report", &Report, py::arg("path"),
          "report(path: bytes) -> (True, report bytes) or (False, (status, message bytes, note bytes))");
    m.def("analyse", &Analyse, py::arg("path"), py::kw_only(), py::arg("quality"), py::arg("loudness"),
          py::arg("checks"), py::arg("checksum"), py::arg("silence_threshold_db"),
          "analyse(path: bytes, ...) -> (record, None) or (record, (status, message bytes, note bytes))");
    m.def("collect", &Collect, py::arg("path"),
          "collect(path: bytes) -> [bytes]: the recordings beneath a folder, sorted, or [path]");
    py::class_<Scan>(m, "Scan", "The records of a scan, in input order (see wavreports.scan).")
        .def(py::init([](py::iterable inputs, unsigned jobs, bool quality, bool loudness,
                         const std::vector<std::string>& checks, const std::vector<std::string>& checksum,
                         std::optional<double> silenceThresholdDb, bool jsonl) {
                 Settings settings = SettingsOf(quality, loudness, checks, checksum, silenceThresholdDb);
                 settings.lines = jsonl;
                 return std::make_unique<Scan>(py::iter(inputs), jobs, std::move(settings));
             }),
             py::arg("inputs"), py::arg("jobs"), py::kw_only(), py::arg("quality"), py::arg("loudness"),
             py::arg("checks"), py::arg("checksum"), py::arg("silence_threshold_db"), py::arg("jsonl"))
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &Scan::Next)
        .def("close", &Scan::Close, "Stops the scan: no further input is taken, the files being measured stop within a block; the threads end.")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](Scan& scan, py::args) { scan.Close(); });
}
