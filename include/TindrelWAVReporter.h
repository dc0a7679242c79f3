/*
 * TindrelWAVReporter: analyses a RIFF/WAVE file and writes a text report.
 *
 * Usable from C and C++. One function is exported.
 */
#ifndef TINDREL_WAV_REPORTER_H
#define TINDREL_WAV_REPORTER_H

#include "TindrelWAVReporterVersion.h"

#if defined(_WIN32)
#include <wchar.h>
/* Wide paths are UTF-16 wchar_t strings on Windows. */
typedef wchar_t WavPathChar;
#define TWR_CALL __cdecl
#if defined(TWR_BUILDING_LIBRARY)
#define TWR_API __declspec(dllexport)
#else
#define TWR_API __declspec(dllimport)
#endif
#else
#if defined(__cplusplus)
typedef char16_t WavPathChar;
#else
#include <stdint.h>
typedef uint16_t WavPathChar;
#endif
#define TWR_CALL
#if defined(__GNUC__)
#define TWR_API __attribute__((visibility("default")))
#else
#define TWR_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Analyses the wave file at inputPath and writes its report to outputPath
 * (created, or truncated and rewritten). Both are null-terminated UTF-16
 * paths.
 *
 * The outcome is told on the console, never by the result: when the report
 * was written, one line "Analysis complete! Report written to: <output>" goes
 * to standard output; otherwise one line beginning "Error: " goes to standard
 * error and no report is written. An output path naming the input file is
 * refused, so the recording is never overwritten. Only regular files are
 * read: a directory, a pipe, a device or a socket gets the line of a file
 * that cannot be opened, at once.
 *
 * Always returns 999. The call keeps no state, starts no threads and may be
 * made from several threads at once on different files.
 */
TWR_API int TWR_CALL WAVReports(const WavPathChar* inputPath, const WavPathChar* outputPath);

#ifdef __cplusplus
}
#endif

#endif /* TINDREL_WAV_REPORTER_H */
