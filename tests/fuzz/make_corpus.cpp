// Writes the fuzzer's seed corpus into a folder: small files of each shape
// the analysis knows, made by the same builder as the unit tests' fixtures.
#include <cstdio>
#include <string>

#include "../wav_builder.h"

using namespace wavtest;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::pair<const char*, std::string> seeds[] = {
        {"pcm16-stereo", SimpleWav({.channels = 2}, {1, -1, 32767, -32768, 0, 5})},
        {"pcm8-mono", SimpleWav({.bitsPerSample = 8}, {0, 127, -128, 3})},
        {"pcm24", SimpleWav({.channels = 2, .bitsPerSample = 24}, {8388607, -8388608, 1, 2})},
        {"float32", SimpleWav({.formatCode = 3, .bitsPerSample = 32}, {0x3f800000, -1})},
        {"12-bit", SimpleWav({.bitsPerSample = 12, .blockAlign = 1}, {})},
        {"extensible", Riff(Chunk("fmt ", FmtBody({.formatCode = 65534, .channels = 6}) + LE16(22) + std::string(22, 'x')) +
                            Chunk("data", std::string(24, '\x40')))},
        {"extensible-pcm", Riff(Chunk("fmt ", ExtensibleFmtBody({.channels = 2, .bitsPerSample = 24}, FormatCodeGuid(1), 20, 3)) +
                                Chunk("data", std::string(36, '\x11')))},
        {"extensible-float", Riff(Chunk("fmt ", ExtensibleFmtBody({.bitsPerSample = 32}, FormatCodeGuid(3))) +
                                  Chunk("data", std::string(16, '\x3f')))},
        {"many-channels", Riff(Chunk("fmt ", FmtBody({.channels = 12, .bitsPerSample = 8})) + Chunk("data", std::string(48, '\x90')))},
        {"list-after-data", Riff(Chunk("fmt ", FmtBody({})) + Chunk("data", "abc") + Chunk("LIST", "INFOINAM\x02\0\0\0x\0"))},
        {"data-first", Riff(Chunk("data", "abcd") + Chunk("fmt ", FmtBody({})))},
        {"short-fmt", Riff(RawChunk("fmt ", 6, FmtBody({}).substr(0, 6)) + Chunk("data", "ab"))},
        {"huge-data", Riff(Chunk("fmt ", FmtBody({})) + RawChunk("data", 0xFFFFFFFFu, "abcd"))},
        {"header-only", Riff("")},
        {"whole-header", Riff(Chunk("fmt ", FmtBody({})) + Chunk("bext", std::string(346, 'b') + LE16(2) + std::string(254, '\0') + "A=PCM") +
                              Chunk("iXML", "<BWFXML/>") + Chunk("axml", "<a/>") + Chunk("cue ", LE32(1) + std::string(24, '\0')) +
                              Chunk("LIST", "adtl" + Chunk("labl", LE32(0) + "x") + Chunk("ltxt", std::string(21, 'l'))) +
                              Chunk("smpl", std::string(28, '\0') + LE32(1) + std::string(28, '\0')) +
                              Chunk("PEAK", std::string(16, '\0')) + Chunk("MD5 ", std::string(16, 'm')) + Chunk("data", "abcd"))},
    };
    for (const auto& [name, bytes] : seeds) {
        std::FILE* f = std::fopen((dir + "/" + name + ".wav").c_str(), "wb");
        if (!f) return 1;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return 0;
}
