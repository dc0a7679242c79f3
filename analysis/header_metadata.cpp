#include "header_metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "wav_report.h"

namespace twr {

namespace {

// Metadata bodies read at most: tags and descriptions are short, and a
// declared size of gigabytes must not make the reader allocate it.
constexpr size_t kMaxInfoBytes = 1 << 20;
// The fixed part of a "bext" body up to the time reference's end, and its
// whole fixed part (the coding history follows).
constexpr size_t kBextFields = 346;
constexpr size_t kBextFixed = 602;
// Records of the chunks read: a cue point, a loop, a peak, the sampler's head.
constexpr size_t kCuePointBytes = 24, kLoopBytes = 24, kPeakBytes = 8, kSamplerHead = 36;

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

BroadcastFields ReadBext(const std::vector<unsigned char>& body, bool bodyCut) {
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
    if (body.size() >= 348) {
        b.version = BytesToU16(body.data() + 346);
        b.haveVersion = true;
    }
    if (b.version >= 1 && body.size() >= 412) {
        const unsigned char* umid = body.data() + 348;
        if (std::any_of(umid, umid + 64, [](unsigned char c) { return c != 0; })) b.umid = HexText(umid, 64);
    }
    if (b.version >= 2) {
        BroadcastFields::Level* levels[] = {&b.loudnessValue, &b.loudnessRange, &b.maxTruePeakLevel,
                                            &b.maxMomentaryLoudness, &b.maxShortTermLoudness};
        for (size_t i = 0; i < std::size(levels); ++i) {
            const size_t at = 412 + 2 * i;
            if (at + 2 > body.size()) break;
            const auto stored = static_cast<int16_t>(BytesToU16(body.data() + at));
            if (stored != 0x7FFF) *levels[i] = {true, stored / 100.0};
        }
    }
    if (body.size() > kBextFixed) {
        b.codingHistory = TextAsUtf8(body.data() + kBextFixed, body.size() - kBextFixed);
        b.codingHistoryCut = bodyCut && b.codingHistory.size() == body.size() - kBextFixed;
    }
    return b;
}

XmlText ReadXml(const ByteSource& source, const ChunkSpan& span) {
    XmlText x;
    if (!span.found) return x;
    x.have = true;
    x.size = span.size;
    const std::vector<unsigned char> body = ReadBody(source, span.offset, span.size, HeaderBodyBytes(HeaderBody::Ixml));
    x.text = TextAsUtf8(body.data(), body.size());
    // Cut: by the cap, or by the end of the file, with no NUL before the cut.
    x.cut = body.size() < span.size && std::find(body.begin(), body.end(), 0) == body.end();
    return x;
}

std::vector<CuePoint> ReadCuePoints(const std::vector<unsigned char>& body) {
    std::vector<CuePoint> points;
    if (body.size() < 4) return points;
    const size_t count = std::min<size_t>({BytesToU32(body.data()), (body.size() - 4) / kCuePointBytes, kMaxCuePoints});
    points.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = body.data() + 4 + i * kCuePointBytes;
        CuePoint c;
        c.id = BytesToU32(p);
        c.position = BytesToU32(p + 4);
        c.chunk = IdentifierText(reinterpret_cast<const char*>(p + 8));
        c.chunkStart = BytesToU32(p + 12);
        c.blockStart = BytesToU32(p + 16);
        c.sampleOffset = BytesToU32(p + 20);
        points.push_back(std::move(c));
    }
    return points;
}

// The labels of an "adtl" list (its type first), walked as INFO is: each
// sub-chunk bounded by the list, a text cut short keeps what is there.
std::vector<CueLabel> ReadLabels(const std::vector<unsigned char>& body) {
    std::vector<CueLabel> labels;
    for (size_t at = 4; at + 8 <= body.size() && labels.size() < kMaxCuePoints;) {
        const char* id = reinterpret_cast<const char*>(body.data() + at);
        const uint32_t size = BytesToU32(body.data() + at + 4);
        const size_t start = at + 8, length = std::min<size_t>(size, body.size() - start);
        const unsigned char* b = body.data() + start;
        const bool text = std::memcmp(id, "labl", 4) == 0 || std::memcmp(id, "note", 4) == 0;
        const bool ltxt = std::memcmp(id, "ltxt", 4) == 0;
        if ((text && length >= 4) || (ltxt && length >= 20)) {
            CueLabel l;
            l.type = IdentifierText(id);
            l.cueId = BytesToU32(b);
            if (text) {
                l.text = TextAsUtf8(b + 4, length - 4);
            } else {
                l.haveLength = true;
                l.sampleLength = BytesToU32(b + 4);
                l.purpose = IdentifierText(reinterpret_cast<const char*>(b + 8));
                l.text = TextAsUtf8(b + 20, length - 20);
            }
            labels.push_back(std::move(l));
        }
        at = start + static_cast<size_t>(std::min<uint64_t>(PaddedChunkSize(size), body.size() - start));
    }
    return labels;
}

SamplerFields ReadSampler(const std::vector<unsigned char>& body) {
    SamplerFields s;
    auto u32 = [&](size_t at) { return at + 4 <= body.size() ? BytesToU32(body.data() + at) : uint32_t{0}; };
    auto words = [&](auto& record, const auto& fields, size_t at) {
        for (size_t i = 0; i < std::size(fields); ++i) record.*fields[i].member = u32(at + 4 * i);
    };
    words(s, kSamplerHeadWords, 0);
    if (body.size() < kSamplerHead) return s;
    const size_t count = std::min<size_t>({s.loopCount, (body.size() - kSamplerHead) / kLoopBytes, kMaxSampleLoops});
    s.loops.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        words(s.loops.emplace_back(), kSampleLoopWords, kSamplerHead + i * kLoopBytes);
    }
    return s;
}

PeakFields ReadPeak(const std::vector<unsigned char>& body) {
    PeakFields p;
    if (body.size() < 8) return p;
    p.version = BytesToU32(body.data());
    p.timeStamp = BytesToU32(body.data() + 4);
    const size_t count = std::min((body.size() - 8) / kPeakBytes, kMaxPeakChannels);
    p.channels.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* at = body.data() + 8 + i * kPeakBytes;
        const uint32_t bits = BytesToU32(at);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        p.channels.push_back({value, BytesToU32(at + 4)});
    }
    return p;
}

}  // namespace

std::string IdentifierText(const char id[4]) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string HexText(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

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

size_t HeaderBodyBytes(HeaderBody kind) {
    switch (kind) {
        case HeaderBody::Info: return kMaxInfoBytes;
        case HeaderBody::Labels: return kMaxLabelListBytes;
        case HeaderBody::Bext: return kBextFixed + kMaxCodingHistory;
        case HeaderBody::Cue: return 4 + kMaxCuePoints * kCuePointBytes;
        case HeaderBody::Sampler: return kSamplerHead + kMaxSampleLoops * kLoopBytes;
        case HeaderBody::Ixml:
        case HeaderBody::Axml: return kMaxXmlText;
        case HeaderBody::Peak: return 8 + kMaxPeakChannels * kPeakBytes;
        case HeaderBody::Md5: break;
    }
    return 16;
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
    if (scan.haveInfo) m.info = ReadInfo(ReadBody(source, scan.infoOffset, scan.infoSize, HeaderBodyBytes(HeaderBody::Info)));
    if (scan.haveBext) {
        m.haveBext = true;
        const std::vector<unsigned char> body =
            ReadBody(source, scan.bextOffset, scan.bextSize, HeaderBodyBytes(HeaderBody::Bext));
        m.bext = ReadBext(body, body.size() < scan.bextSize);
    }
    m.chunks = scan.chunks;
    m.chunkCount = scan.chunkCount;
    m.ixml = ReadXml(source, scan.ixml);
    m.axml = ReadXml(source, scan.axml);
    if (scan.cue.found) {
        m.haveCue = true;
        const std::vector<unsigned char> body =
            ReadBody(source, scan.cue.offset, scan.cue.size, HeaderBodyBytes(HeaderBody::Cue));
        m.cueCount = body.size() >= 4 ? BytesToU32(body.data()) : 0;
        m.cuePoints = ReadCuePoints(body);
    }
    if (scan.labels.found) m.labels = ReadLabels(ReadBody(source, scan.labels.offset, scan.labels.size, HeaderBodyBytes(HeaderBody::Labels)));
    if (scan.sampler.found) {
        m.haveSampler = true;
        m.sampler = ReadSampler(
            ReadBody(source, scan.sampler.offset, scan.sampler.size, HeaderBodyBytes(HeaderBody::Sampler)));
    }
    if (scan.peak.found) {
        m.havePeak = true;
        m.peak = ReadPeak(ReadBody(source, scan.peak.offset, scan.peak.size, HeaderBodyBytes(HeaderBody::Peak)));
    }
    if (scan.md5.found) {
        const std::vector<unsigned char> digest = ReadBody(source, scan.md5.offset, scan.md5.size, HeaderBodyBytes(HeaderBody::Md5));
        if (digest.size() == 16) m.md5 = HexText(digest.data(), 16);
    }
    return m;
}

}  // namespace twr
