// The walk over a wave file's header and top-level chunks.
#pragma once

#include <cstdio>

#include "wave_format.h"

namespace twr {

enum class ScanStatus {
    Ok,                // the header passed and the chunk walk ended
    HeaderUnreadable,  // fewer than 4 bytes at offset 0
    NotRiff,           // the first 4 bytes are not "RIFF"
    FormUnreadable,    // fewer than 4 bytes at offset 8
    NotWave,           // the form type is not "WAVE"
};

// The console line for a status; empty for Ok.
const char* ScanStatusMessage(ScanStatus status);

// Measures the open stream, checks the RIFF/WAVE header and walks every
// chunk to the end of the file. Later "fmt " and "data" chunks replace
// earlier ones. The caller closes the stream.
ScanStatus ScanWaveFile(std::FILE* stream, WaveScan& scan);

// Positions the stream at the body of the first "data" chunk, or wherever
// the walk ran out of chunks.
void FindDataChunk(std::FILE* stream);

}  // namespace twr
