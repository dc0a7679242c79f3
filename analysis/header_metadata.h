// Facts of a wave file's header that the report does not show: the
// EXTENSIBLE format's sub-format, valid bits and speakers, the "LIST"/"INFO"
// tags and the Broadcast WAV ("bext") fields. Text comes out as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"
#include "wave_scan.h"

namespace twr {

struct InfoTag {
    std::string id;     // "INAM", "IART", ... as stored
    std::string value;  // up to its first NUL
};

struct BroadcastFields {
    std::string description, originator, originatorReference, originationDate, originationTime;
    uint64_t timeReference = 0;  // samples since midnight
    bool haveTimeReference = false;
};

struct HeaderMetadata {
    bool extensible = false;   // the last format chunk has a whole EXTENSIBLE extension
    std::string subFormat;     // its name, or its GUID as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    unsigned validBits = 0;
    uint32_t channelMask = 0;
    std::vector<std::string> speakers;  // the mask's speakers, lowest bit first
    std::vector<InfoTag> info;
    bool haveBext = false;
    BroadcastFields bext;
};

// Reads the metadata the scan found from source (the file it walked).
HeaderMetadata ReadHeaderMetadata(const ByteSource& source, const WaveScan& scan);

// The speakers of a channel mask ("FL", "FR", "FC", "LFE", ...); a bit of no
// speaker is "bit N".
std::vector<std::string> SpeakerNames(uint32_t channelMask);

// The sub-format GUID by the name of its format code (as the report names
// format codes) when it is one of the standard ones, else the GUID itself.
std::string SubFormatName(const WaveFormatExtension& ext);

// Text of the file as UTF-8: up to the first NUL, each byte that is not part
// of a well-formed UTF-8 sequence replaced by U+FFFD.
std::string TextAsUtf8(const unsigned char* bytes, size_t size);

}  // namespace twr
