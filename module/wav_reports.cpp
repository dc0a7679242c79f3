// The library's one exported entry.
#include "TindrelWAVReporter.h"

#include <cstdio>
#include <string>

#include "path_conversion.h"
#include "wav_analysis.h"

namespace {

// A null wide path stays null; a failed conversion gives the empty string.
const char* NarrowPath(const WavPathChar* wide, std::string& buffer) {
    if (!wide) return nullptr;
#if defined(_WIN32)
    twr::WideToAnsi(wide, buffer);
#else
    twr::Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide), buffer);
#endif
    return buffer.c_str();
}

}  // namespace

extern "C" TWR_API int TWR_CALL WAVReports(const WavPathChar* inputPath,
                                           const WavPathChar* outputPath) {
    try {
        std::string outputBuffer, inputBuffer;
        const char* narrowOutput = NarrowPath(outputPath, outputBuffer);
        const char* narrowInput = NarrowPath(inputPath, inputBuffer);
        twr::RunWavAnalysis(narrowInput, narrowOutput);
    } catch (...) {
        // Nothing may cross the C boundary, and the host learns the outcome only
        // from the one console line. What throws in a run is an allocation
        // (the strings and buffers of the paths, the scan and the report), and
        // nothing has been printed then; the line is formed without allocating.
        char line[128];
        if (twr::FixedStatusLine(twr::AnalysisStatus::OutOfMemory, line)) {
            std::fputs(line, stderr);
            std::fflush(stderr);
        }
    }
    return 999;
}
