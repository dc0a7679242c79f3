#include "header_metadata.h"

#include <algorithm>
#include <cstdio>

#include "wav_report.h"

namespace twr {

namespace {

// Metadata bodies read at most: tags and descriptions are short, and a
// declared size of gigabytes must not make the reader allocate it.
constexpr size_t kMaxInfoBytes = 1 << 20;
// The fixed part of a "bext" body up to the time reference's end.
constexpr size_t kBextFields = 346;

std::vector<unsigned char> ReadBody(const ByteSource& source, uint64_t offset, uint32_t size, size_t limit) {
    std::vector<unsigned char> body(std::min<size_t>(size, limit));
    body.resize(ReadFully(source, offset, body.data(), body.size()));
    return body;
}

// The tags of an INFO list: each an identifier, a size and a value, padded
// to an even size; a tag cut short keeps what is there.
std::vector<InfoTag> ReadInfo(const std::vector<unsigned char>& body) {
    std::vector<InfoTag> tags;
    for (size_t at = 4; at + 8 <= body.size();) {
        const uint32_t size = BytesToU32(body.data() + at + 4);
        const size_t start = at + 8, length = std::min<size_t>(size, body.size() - start);
        tags.push_back({TextAsUtf8(body.data() + at, 4), TextAsUtf8(body.data() + start, length)});
        at = start + static_cast<size_t>(std::min<uint64_t>(PaddedChunkSize(size), body.size() - start));
    }
    return tags;
}

BroadcastFields ReadBext(const std::vector<unsigned char>& body) {
    auto text = [&](size_t at, size_t length) {
        if (at >= body.size()) return std::string();
        return TextAsUtf8(body.data() + at, std::min(length, body.size() - at));
    };
    BroadcastFields b;
    b.description = text(0, 256);
    b.originator = text(256, 32);
    b.originatorReference = text(288, 32);
    b.originationDate = text(320, 10);
    b.originationTime = text(330, 8);
    if (body.size() >= kBextFields) {
        b.timeReference = BytesToU64(body.data() + 338);
        b.haveTimeReference = true;
    }
    return b;
}

}  // namespace

std::string TextAsUtf8(const unsigned char* bytes, size_t size) {
    size = static_cast<size_t>(std::find(bytes, bytes + size, 0) - bytes);
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size;) {
        const unsigned char b = bytes[i];
        // The length of the sequence b starts, and the bounds of its second
        // byte (which rule out overlong forms, surrogates and values past U+10FFFF).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) length = 1;
        else if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b >= 0xE0 && b <= 0xEF) length = 3, low = b == 0xE0 ? 0xA0 : 0x80, high = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) length = 4, low = b == 0xF0 ? 0x90 : 0x80, high = b == 0xF4 ? 0x8F : 0xBF;
        size_t good = length > 0 ? 1 : 0;
        while (good > 0 && good < length && i + good < size) {
            const unsigned char next = bytes[i + good];
            if (next < (good == 1 ? low : 0x80) || next > (good == 1 ? high : 0xBF)) break;
            ++good;
        }
        if (length > 0 && good == length) {
            out.append(reinterpret_cast<const char*>(bytes + i), length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            i += std::max<size_t>(1, good);
        }
    }
    return out;
}

std::vector<std::string> SpeakerNames(uint32_t channelMask) {
    static const char* const kSpeakers[] = {"FL",  "FR",  "FC",  "LFE", "BL",  "BR",  "FLC", "FRC", "BC",
                                            "SL",  "SR",  "TC",  "TFL", "TFC", "TFR", "TBL", "TBC", "TBR"};
    std::vector<std::string> names;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if (!(channelMask & (uint32_t{1} << bit))) continue;
        names.push_back(bit < std::size(kSpeakers) ? kSpeakers[bit] : "bit " + std::to_string(bit));
    }
    return names;
}

std::string SubFormatName(const WaveFormatExtension& ext) {
    const uint16_t code = SubFormatCode(ext);
    if (code == 1 || code == 3 || code == 6 || code == 7) {
        char name[64];
        FormatCodeName(code, name);
        return name;
    }
    const unsigned char* g = ext.subFormat;
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(BytesToU32(g)), static_cast<unsigned>(BytesToU16(g + 4)),
                  static_cast<unsigned>(BytesToU16(g + 6)), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return text;
}

HeaderMetadata ReadHeaderMetadata(const ByteSource& source, const WaveScan& scan) {
    HeaderMetadata m;
    if (scan.haveFormat && scan.format.formatCode == kExtensibleFormatCode && scan.haveExtension) {
        m.extensible = true;
        m.subFormat = SubFormatName(scan.extension);
        m.validBits = scan.extension.validBitsPerSample;
        m.channelMask = scan.extension.channelMask;
        m.speakers = SpeakerNames(m.channelMask);
    }
    if (scan.haveInfo) m.info = ReadInfo(ReadBody(source, scan.infoOffset, scan.infoSize, kMaxInfoBytes));
    if (scan.haveBext) {
        m.haveBext = true;
        m.bext = ReadBext(ReadBody(source, scan.bextOffset, scan.bextSize, kBextFields));
    }
    return m;
}

}  // namespace twr
