// What the command line asks for, and how it is read.
#pragma once

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "audit.h"
#include "checks.h"
#include "checksums.h"

namespace twr::cli {

enum class ProgressMode { Auto, On, Off };

// What a run writes: the report of one input (INPUT OUTPUT), a report for
// each input (-d), or one machine-readable form of them all.
// Page: --html alone, whose page is the run's only output.
enum class Form { SingleText, DirectoryText, Json, JsonLines, Csv, Page };

inline bool IsMachineForm(Form form) { return form == Form::Json || form == Form::JsonLines || form == Form::Csv; }

struct Options {
    std::string directory;
    bool haveDirectory = false;
    unsigned jobs = 0;  // 0: the number of processors
    Form form = Form::SingleText;
    bool formsConflict = false;  // two machine forms were asked for
    // -60 dBFS, as silence detectors take it: dither and hiss are silence.
    double silenceThresholdDb = -60.0;
    bool haveSilenceThreshold = false;
    std::string jsonOutput = "-";
    bool haveJsonOutput = false;
    std::string filesFrom;  // a list of inputs; "-" is standard input
    bool haveFilesFrom = false;
    bool nulSeparated = false;
    bool skipExisting = false;
    bool quiet = false;
    bool summary = false;  // --summary: the collection summary whatever the inputs' count and -q
    ProgressMode progress = ProgressMode::Auto;
    bool loudness = false;  // --loudness, or a check that needs it
    bool haveLoudness = false;  // --loudness itself
    std::vector<Check> checks;
    std::vector<DigestKind> checksums;  // --checksum, in the order given
    std::string manifest;                // --manifest FILE
    bool haveManifest = false;
    bool bagitManifest = false;          // --manifest-format bagit
    bool haveManifestFormat = false;
    std::string verifyManifest;          // --verify-manifest FILE
    bool haveVerifyManifest = false;
    // The digests that manifest gives for the paths it lists (its first
    // line for each path).
    std::map<std::string, std::string> expectedDigests;
    unsigned envelopePoints = 0;  // --envelope N; 0 for none
    std::string htmlOutput;       // --html FILE: the page of the collection
    bool haveHtml = false;
    bool help = false, version = false;
    std::vector<std::string> paths;
};

// Reads the whole command line into options. Returns -1 to go on, or the exit
// status after printing the help, the version or a usage error.
int ParseOptions(int argc, char** argv, Options& options);

// What the options ask to measure of every input.
audit::AuditSettings AuditSettingsOf(const Options& options);

// Prints "wavreport: MESSAGE" and the pointer to --help; returns 2.
int UsageError(const std::string& message);

}  // namespace twr::cli
