#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "TindrelWAVReporterVersion.h"

namespace twr::cli {

namespace {

constexpr const char* kUsage =
    "Usage: wavreport [OPTION]... INPUT OUTPUT\n"
    "  or:  wavreport [OPTION]... -d DIR INPUT...\n"
    "  or:  wavreport [OPTION]... --json [-o FILE] INPUT...\n"
    "Analyse RIFF/WAVE files and write their text reports.\n"
    "\n"
    "  -d, --directory=DIR  write each report to DIR/NAME.txt, NAME being the input's\n"
    "                       file name without its extension; files found in a\n"
    "                       folder keep their place below it\n"
    "  -j, --jobs=N         analyse N files at once (default: the number of processors)\n"
    "      --json           write one JSON document for all inputs instead of text reports\n"
    "  -o, --output=FILE    where --json writes; - is standard output (the default)\n"
    "  -q, --quiet          do not print the completion lines\n"
    "      --progress       show a progress line on standard error during -d and --json\n"
    "                       runs that last over a second (the default on a terminal)\n"
    "      --no-progress    never show it\n"
    "  -h, --help           show this help and exit\n"
    "  -V, --version        show the version and exit\n"
    "      --               end of options; the next arguments are paths\n"
    "\n"
    "Short options combine (-qj4); a long option's value may follow '='.\n"
    "An OUTPUT of - writes the report to standard output. With -d and --json an\n"
    "INPUT that is a folder stands for every *.wav and *.wave file beneath it.\n"
    "Nothing is written over an input, nor over a file that begins as a recording\n"
    "does (RIFF, RIFX, RF64, BW64).\n"
    "\n"
    "Every report written prints \"Analysis complete! Report written to: FILE\" on\n"
    "standard output; every file that fails prints one \"Error: \" line on standard\n"
    "error, which begins with \"INPUT: \" in -d and --json runs. A file cut short,\n"
    "not PCM, of fewer than 8 bits or ending part-way into a frame prints\n"
    "\"INPUT: warning: CODE: ...\" lines on standard error, even with -q. With -d, a\n"
    "summary follows on standard error.\n"
    "\n"
    "Exit status: 0 when every report was written, 1 when any file failed, 2 on a\n"
    "usage error.\n";

// Every long option has a code of its own, above any character, so that an
// error names the form the user typed.
enum LongCode : int { kDirectory = 256, kJobs, kJson, kOutput, kQuiet, kProgress, kNoProgress, kHelp, kVersion };

const option kLongOptions[] = {
    {"directory", required_argument, nullptr, kDirectory},
    {"jobs", required_argument, nullptr, kJobs},
    {"json", no_argument, nullptr, kJson},
    {"output", required_argument, nullptr, kOutput},
    {"quiet", no_argument, nullptr, kQuiet},
    {"progress", no_argument, nullptr, kProgress},
    {"no-progress", no_argument, nullptr, kNoProgress},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// The leading ':' makes a missing value come back as ':' rather than '?'.
constexpr const char* kShortOptions = ":d:j:o:qhV";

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
        default: return code;
    }
}

const char* WhatItNeeds(int code) {
    switch (ShortCode(code)) {
        case 'd': return "a folder";
        case 'o': return "a file";
        default: return "a number";
    }
}

}  // namespace

int UsageError(const std::string& message) {
    std::fprintf(stderr, "wavreport: %s\n", message.c_str());
    std::fputs("Try 'wavreport --help' for more information.\n", stderr);
    return 2;
}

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
            case kJson: options.json = true; break;
            case kProgress: options.progress = ProgressMode::On; break;
            case kNoProgress: options.progress = ProgressMode::Off; break;
            case 'd':
                if (value.empty()) return UsageError("option " + name + " needs a folder");
                options.directory = value;
                options.haveDirectory = true;
                break;
            case 'o':
                if (value.empty()) return UsageError("option " + name + " needs a file");
                options.jsonOutput = value;
                options.haveJsonOutput = true;
                break;
            case 'j': {
                char* end = nullptr;
                long n = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || n < 1 || n > 1024)
                    return UsageError("invalid job count '" + value + "'");
                options.jobs = static_cast<unsigned>(n);
                break;
            }
        }
    }
    for (int i = optind; i < argc; ++i) options.paths.push_back(argv[i]);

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
    if (options.haveDirectory && std::filesystem::exists(options.directory, ec) &&
        !std::filesystem::is_directory(options.directory, ec))
        return UsageError("'" + options.directory + "' is not a folder");
    return -1;
}

}  // namespace twr::cli
