#include "options.h"

#include <getopt.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "TindrelWAVReporterVersion.h"
#include "atomic_file.h"
#include "envelope.h"

namespace twr::cli {

namespace {

#if defined(TWR_HAVE_CHECKSUMS)
#define TWR_CHECKSUM_NOTE ""
#else
#define TWR_CHECKSUM_NOTE "                       (not in this build: it was made without libcrypto and xxHash)\n"
#endif

constexpr const char* kUsage =
    "Usage: wavreport [OPTION]... INPUT OUTPUT\n"
    "  or:  wavreport [OPTION]... -d DIR INPUT...\n"
    "  or:  wavreport [OPTION]... --json [-o FILE] INPUT...\n"
    "  or:  wavreport [OPTION]... --jsonl [-o FILE] INPUT...\n"
    "  or:  wavreport [OPTION]... --csv [-o FILE] INPUT...\n"
    "Analyse RIFF/WAVE files and write their text reports.\n"
    "\n"
    "  -d, --directory=DIR  write each report to DIR/NAME.txt, NAME being the input's\n"
    "                       file name without its extension; files found in a\n"
    "                       folder keep their place below it\n"
    "  -j, --jobs=N         analyse N files at once (default: the number of processors)\n"
    "      --json           write one JSON document for all inputs instead of text\n"
    "                       reports, each file's quality figures (qc) included\n"
    "      --jsonl          write JSON Lines: one object a line, each as it is ready\n"
    "      --csv            the same as CSV: a header row, then one row per channel\n"
    "  -o, --output=FILE    where --json, --jsonl or --csv writes; - is standard\n"
    "                       output (the default)\n"
    "      --files-from=FILE\n"
    "                       more inputs from FILE, one a line; - is standard input\n"
    "  -0, --null           paths in that list end with a NUL byte, not a newline\n"
    "      --skip-existing  with -d, skip inputs whose report is newer than them;\n"
    "                       with --jsonl -o FILE, skip inputs FILE has a line for\n"
    "      --silence-threshold=DB  a sample of magnitude above DB dBFS ends the\n"
    "                       leading silence and starts the trailing one (default:\n"
    "                       -60; -inf: any sample that is not 0); with text\n"
    "                       reports, for --check silence only\n"
    "  -q, --quiet          do not print the completion lines, nor the summary\n"
    "      --summary        print the summary after any batch, even of one input\n"
    "                       and with -q\n"
    "      --loudness       add each file's loudness to its JSON object: integrated\n"
    "                       loudness, range, largest momentary and short-term\n"
    "                       loudness, each channel's sample and true peak (with\n"
    "                       text reports, for a loudness or true-peak check only)\n"
    "      --envelope=N     with --json or --jsonl, add each file's envelope: per\n"
    "                       channel the least, greatest and RMS sample of N equal\n"
    "                       stretches (1 to 65536), and where the first clipped\n"
    "                       runs are; with --loudness also the short-term\n"
    "                       loudness at each stretch's end; with --html, the\n"
    "                       columns of the page's waveforms\n"
    "      --html=FILE      write a page of the files to FILE, alone or beside -d,\n"
    "                       --json, --jsonl or --csv (one read): a self-contained\n"
    "                       HTML file with the summary, a table that sorts and\n"
    "                       filters, each file's waveforms (its envelope, of 512\n"
    "                       points unless --envelope says) and histograms\n"
    "      --check=CHECK    count a file that fails CHECK as failing it (repeatable;\n"
    "                       text reports are written all the same):\n"
    "                       loudness=LUFS[:TOLERANCE]\n"
    "                       (integrated loudness within TOLERANCE LU, 0.5 unless\n"
    "                       given), true-peak=DBTP (no channel's true peak above\n"
    "                       DBTP), clipping (no clipped sample), peak=DBFS,\n"
    "                       dc=VALUE (|DC offset| at most VALUE of full scale),\n"
    "                       silence=SECONDS (head and tail silence at most SECONDS),\n"
    "                       bits=N (no fewer bits used), identical-channels,\n"
    "                       empty-channel, truncated, nonfinite (no NaN or infinite\n"
    "                       float sample), md5 (an MD5 chunk verified, if any)\n"
    "      --checksum=ALG[,ALG]...  with --json, --jsonl or --csv, add each file's\n"
    "                       digests of the whole file and of its audio data\n"
    "                       (fileChecksums, audioChecksums) and the state of its\n"
    "                       MD5 chunk (md5Chunk); ALG is md5, sha1, sha256 or xxh128\n"
    TWR_CHECKSUM_NOTE
    "      --manifest=FILE  with --checksum, write one \"DIGEST  INPUT\" line per\n"
    "                       file (the first ALG), whole or not at all\n"
    "      --manifest-format=FORMAT  sha256sum (the default: as the coreutils\n"
    "                       tools check it) or bagit (a BagIt payload manifest)\n"
    "      --verify-manifest=FILE  with --checksum ALG, analyse the files such a\n"
    "                       manifest of ALG digests lists (in --manifest-format),\n"
    "                       and fail the check checksum where a digest differs\n"
    "      --progress       show a progress line on standard error during batch\n"
    "                       runs that last over a second (the default on a terminal)\n"
    "      --no-progress    never show it\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options; the next arguments are paths\n"
    "\n"
    "Short options combine (-qj4); a long option's value may follow '='.\n"
    "An OUTPUT of - writes the report to standard output. With -d and --json an\n"
    "INPUT that is a folder stands for every *.wav and *.wave file beneath it.\n"
    "An INPUT of - is standard input, read once as a stream (a pipe: ffmpeg -i\n"
    "take.flac -f wav - | wavreport --json -); it is named at most once, not with\n"
    "--files-from -, and not with -d, whose reports take their inputs' names.\n"
    "Nothing is written over an input, nor over a file that begins as a recording\n"
    "does (RIFF, RIFX, RF64, BW64).\n"
    "\n"
    "Every report written prints \"Analysis complete! Report written to: FILE\" on\n"
    "standard output; every file that fails prints one \"Error: \" line on standard\n"
    "error, which begins with \"INPUT: \" in -d and --json runs. A file cut short,\n"
    "not PCM, of fewer than 8 bits or ending part-way into a frame prints\n"
    "\"INPUT: warning: CODE: ...\" lines on standard error, even with -q. After a\n"
    "batch of two or more inputs a summary follows on standard error (the count of\n"
    "files analysed and failed with --json, --jsonl and --csv, then files, hours\n"
    "of audio, bytes, files with warnings, and the files that failed each check);\n"
    "-q leaves it out, --summary asks for it.\n"
    "\n"
    "A file that fails a check prints \"INPUT: check failed: NAME (MEASURED)\" on\n"
    "standard error.\n"
    "\n"
    "Exit status: 0 when every report was written, 1 when any file failed, 3 when\n"
    "every file was analysed and any failed a check, 2 on a usage error.\n";

// Every long option has a code of its own, above any character, so that an
// error names the form the user typed.
enum LongCode : int {
    kDirectory = 256, kJobs, kJson, kOutput, kQuiet, kProgress, kNoProgress, kLoudness, kCheck, kHelp, kVersion,
    kJsonl, kFilesFrom, kNull, kSkipExisting, kCsv, kSilenceThreshold, kChecksum, kManifest, kManifestFormat,
    kVerifyManifest, kSummary, kEnvelope, kHtml
};

const option kLongOptions[] = {
    {"directory", required_argument, nullptr, kDirectory},
    {"jobs", required_argument, nullptr, kJobs},
    {"json", no_argument, nullptr, kJson},
    {"output", required_argument, nullptr, kOutput},
    {"quiet", no_argument, nullptr, kQuiet},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"loudness", no_argument, nullptr, kLoudness},
    {"check", required_argument, nullptr, kCheck},
    {"csv", no_argument, nullptr, kCsv},
    {"silence-threshold", required_argument, nullptr, kSilenceThreshold},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"jsonl", no_argument, nullptr, kJsonl},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, kNull},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"checksum", required_argument, nullptr, kChecksum},
    {"manifest", required_argument, nullptr, kManifest},
    {"manifest-format", required_argument, nullptr, kManifestFormat},
    {"verify-manifest", required_argument, nullptr, kVerifyManifest},
    {"summary", no_argument, nullptr, kSummary},
    {"envelope", required_argument, nullptr, kEnvelope},
    {"html", required_argument, nullptr, kHtml},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing value come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":d:j:o:qhV0";

// The option as typed: "-d" or "--directory".
std::string OptionName(int code) {
    for (const option* o = kLongOptions; o->name; ++o)
        if (o->val == code) return std::string("--") + o->name;
    return std::string("-") + static_cast<char>(code);
}

// The short letter an option's long form stands for.
int ShortCode(int code) {
    switch (code) {
        case kDirectory: return 'd';
        case kJobs: return 'j';
        case kOutput: return 'o';
        case kQuiet: return 'q';
        case kHelp: return 'h';
        case kVersion: return 'V';
        case kNull: return '0';
        default: return code;
    }
}

const char* WhatItNeeds(int code) {
    switch (ShortCode(code)) {
        case 'd': return "a folder";
        case 'o':
        case kFilesFrom:
        case kHtml: return "a file";
        case kCheck: return "a check";
        case kSilenceThreshold: return "a level in dBFS";
        default: return "a number";
    }
}

}  // namespace

audit::AuditSettings AuditSettingsOf(const Options& options) {
    audit::AuditSettings settings;
    settings.loudness = options.loudness;
    settings.checks = options.checks;
    settings.checksums = options.checksums;
    settings.silenceThresholdDb = options.silenceThresholdDb;
    settings.expectedDigests = options.expectedDigests;
    // The page draws each file's envelope, of 512 points unless --envelope
    // says; the JSON objects carry it only when --envelope asks.
    settings.envelopePoints = options.envelopePoints ? options.envelopePoints
                              : options.haveHtml     ? kDefaultEnvelopePoints
                                                     : 0;
    settings.envelopeMember = options.envelopePoints > 0 && (options.form == Form::Json || options.form == Form::JsonLines);
    return settings;
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "wavreport: %s\n", message.c_str());
    std::fputs("Try 'wavreport --help' for more information.\n", stderr);
    return 2;
}

namespace {

// An option naming a path (what: "file", "folder"); once: it may be given only once.
std::string TakePath(const std::string& name, const std::string& value, const char* what, bool once,
                     std::string& path, bool& have) {
    if (value.empty()) return "option " + name + " needs a " + what;
    if (once && have) return "option " + name + " is given twice";
    path = value;
    have = true;
    return {};
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& options) {
    opterr = 0;  // every message is ours, in the tool's own words
    optind = 1;
    for (int code; (code = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1;) {
        if (code == ':') return UsageError("option " + OptionName(optopt) + " needs " + WhatItNeeds(optopt));
        if (code == '?') {
            if (optopt >= kDirectory) return UsageError("option " + OptionName(optopt) + " takes no value");
            if (optopt != 0) return UsageError("unknown option " + OptionName(optopt));
            return UsageError(std::string("unknown option ") + argv[optind - 1]);
        }
        const std::string name = OptionName(code);
        const std::string value = optarg ? optarg : "";
        switch (ShortCode(code)) {
            case 'h': options.help = true; break;
            case 'V': options.version = true; break;
            case 'q': options.quiet = true; break;
            case kJson:
            case kJsonl:
            case kCsv: {
                const Form form = code == kJson ? Form::Json : code == kJsonl ? Form::JsonLines : Form::Csv;
                options.formsConflict = options.formsConflict || (IsMachineForm(options.form) && options.form != form);
                options.form = form;
                break;
            }
            case kSummary: options.summary = true; break;
            case '0': options.nulSeparated = true; break;
            case kSkipExisting: options.skipExisting = true; break;
            case kFilesFrom:
                if (std::string error = TakePath(name, value, "file", true, options.filesFrom, options.haveFilesFrom); !error.empty())
                    return UsageError(error);
                break;
            case kSilenceThreshold: {
                // A decimal level, or -inf: only exact zeros are silence.
                double level = -HUGE_VAL;
                if ((value != "-inf" && !ReadDecimal(value, level)) || !(level <= 0))
                    return UsageError("invalid silence threshold '" + value + "' (a level in dBFS, at most 0)");
                options.silenceThresholdDb = level;
                options.haveSilenceThreshold = true;
                break;
            }
            case kProgress: options.progress = ProgressMode::On; break;
            case kNoProgress: options.progress = ProgressMode::Off; break;
            case kLoudness:
                options.loudness = true;
                options.haveLoudness = true;
                break;
            case kCheck: {
                Check check;
                if (std::string error = ParseCheck(value, check); !error.empty()) return UsageError(error);
                options.checks.push_back(check);
                if (NeedsLoudness(check)) options.loudness = true;
                break;
            }
            case kChecksum:
                if (!HaveChecksums()) return UsageError(std::string(kNoChecksums) + ": --checksum is not available");
                if (!options.checksums.empty()) return UsageError("option " + name + " is given twice");
                if (std::string error = ParseDigestList(value, options.checksums); !error.empty())
                    return UsageError(error);
                break;
            case kManifest:
                if (std::string error = TakePath(name, value, "file", false, options.manifest, options.haveManifest); !error.empty())
                    return UsageError(error);
                break;
            case kVerifyManifest:
                if (std::string error = TakePath(name, value, "file", true, options.verifyManifest, options.haveVerifyManifest); !error.empty())
                    return UsageError(error);
                break;
            case kManifestFormat:
                if (value != "sha256sum" && value != "bagit")
                    return UsageError("unknown manifest format '" + value + "' (the formats are sha256sum, bagit)");
                options.bagitManifest = value == "bagit";
                options.haveManifestFormat = true;
                break;
            case 'd':
                if (std::string error = TakePath(name, value, "folder", false, options.directory, options.haveDirectory); !error.empty())
                    return UsageError(error);
                break;
            case 'o':
                if (std::string error = TakePath(name, value, "file", false, options.jsonOutput, options.haveJsonOutput); !error.empty())
                    return UsageError(error);
                break;
            case 'j':
                if (!ReadWholeNumber(value, 1, 1024, options.jobs)) return UsageError("invalid job count '" + value + "'");
                break;
            case kHtml:
                if (value.empty() || value == "-") return UsageError("option " + name + " needs a file");
                if (options.haveHtml) return UsageError("option " + name + " is given twice");
                options.htmlOutput = value;
                options.haveHtml = true;
                break;
            case kEnvelope:
                if (!ReadWholeNumber(value, 1, kMostEnvelopePoints, options.envelopePoints))
                    return UsageError("invalid envelope size '" + value + "' (1 to " +
                                      std::to_string(kMostEnvelopePoints) + " points)");
                break;
        }
    }
    for (int i = optind; i < argc; ++i) options.paths.push_back(argv[i]);
    if (!IsMachineForm(options.form) && options.haveDirectory) options.form = Form::DirectoryText;
    if (options.form == Form::SingleText && options.haveHtml) options.form = Form::Page;

    // Only a command line read whole without fault is acted on, so "-hx" or
    // "-Vx" is refused rather than answered.
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (options.version) {
        std::printf("wavreport %s\n", TWR_VERSION_STRING);
        return 0;
    }
    // A report folder that is a file would be a typo such as "-qd a.wav b.wav"
    // (meant: -q -d DIR), and what follows would be written where it should not.
    std::error_code ec;
    if (options.haveDirectory &&
        (IsNullDevice(options.directory) ||  // Windows' NUL, which the file system does not list
         (std::filesystem::exists(FsPath(options.directory), ec) &&
          !std::filesystem::is_directory(FsPath(options.directory), ec))))
        return UsageError("'" + options.directory + "' is not a folder");
    return -1;
}

}  // namespace twr::cli
