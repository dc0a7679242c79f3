// Writes examples/chord.wav: one second of a stereo 16-bit 44.1 kHz chord
// with a little noise and a fade, followed by a LIST chunk. Integer-only
// synthesis, so every platform writes the same bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void PutLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A parabolic approximation of sine over one 32-bit phase turn, in [-32767, 32767].
int32_t Tone(uint32_t phase) {
    int64_t x = phase & 0x7FFFFFFF;              // position within the half turn
    int64_t y = (x * (0x80000000LL - x)) >> 45;  // 4x(1-x), peaking at 32768
    if (y > 32767) y = 32767;
    return (phase & 0x80000000u) ? static_cast<int32_t>(-y) : static_cast<int32_t>(y);
}

uint32_t PhaseStep(uint32_t hertzTimes100, uint32_t rate) {
    return static_cast<uint32_t>((uint64_t{hertzTimes100} << 32) / (uint64_t{rate} * 100));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example OUTPUT.wav\n");
        return 2;
    }
    const uint32_t rate = 44100, frames = rate;
    const uint32_t steps[4] = {PhaseStep(22000, rate), PhaseStep(27718, rate), PhaseStep(32963, rate),
                               PhaseStep(44000, rate)};
    uint32_t phase[4] = {0, 0, 0, 0};
    uint32_t noise = 12345;
    std::string data;
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t env = static_cast<int32_t>(i < rate / 20 ? i * 20 * 1024 / rate : 1024 - (i * 512) / frames);
        int32_t voice[4];
        for (int k = 0; k < 4; ++k) {
            voice[k] = Tone(phase[k]);
            phase[k] += steps[k];
        }
        noise = noise * 1664525u + 1013904223u;
        int32_t hiss = static_cast<int32_t>(noise >> 22) - 512;
        int32_t left = ((voice[0] + voice[1]) / 3 * env >> 10) + hiss;
        int32_t right = ((voice[2] + voice[3]) / 3 * env >> 10) - hiss;
        PutLE(data, static_cast<uint16_t>(static_cast<int16_t>(left)), 2);
        PutLE(data, static_cast<uint16_t>(static_cast<int16_t>(right)), 2);
    }

    std::string info = "INFO";
    const std::string name = "Example chord";
    info += "INAM";
    PutLE(info, static_cast<uint32_t>(name.size() + 1), 4);
    info += name;
    info += '\0';
    if (info.size() % 2) info += '\0';

    std::string body = "WAVE";
    body += "fmt ";
    PutLE(body, 16, 4);
    PutLE(body, 1, 2);             // PCM
    PutLE(body, 2, 2);             // channels
    PutLE(body, rate, 4);          // sample rate
    PutLE(body, rate * 4, 4);      // byte rate
    PutLE(body, 4, 2);             // block align
    PutLE(body, 16, 2);            // bits per sample
    body += "data";
    PutLE(body, static_cast<uint32_t>(data.size()), 4);
    body += data;
    body += "LIST";
    PutLE(body, static_cast<uint32_t>(info.size()), 4);
    body += info;

    std::string file = "RIFF";
    PutLE(file, static_cast<uint32_t>(body.size()), 4);
    file += body;

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : 1;
}
