// A cancelled audit: the flag in the settings ends the pass at its next read,
// whatever measures it, and the record says it was cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "test_support.h"
#include "wav_builder.h"

#if defined(TWR_CLI)
#include "audit.h"

using namespace wavtest;

namespace {

struct Case {
    const char* name;
    bool quality, loudness, checksums;
};

const Case kCases[] = {
    {"report figures only", false, false, false},
    {"quality", true, false, false},
    {"quality and loudness", true, true, false},
    {"quality, loudness and checksums", true, true, true},
};

twr::audit::AuditSettings SettingsOf(const Case& c, const std::atomic<bool>* flag) {
    twr::audit::AuditSettings settings;
    settings.quality = c.quality;
    settings.loudness = c.loudness;
    if (c.checksums) settings.checksums = {twr::cli::DigestKind::Sha256};
    settings.cancel = flag;
    return settings;
}

// A stream of 16-bit stereo declaring `dataBytes` of samples, made as it is
// pulled; the flag is set once `pullsBeforeCancel` pulls have been answered.
struct CountingStream {
    std::string header;
    uint64_t total = 0, given = 0;
    size_t pulls = 0, pullsBeforeCancel = 0;
    std::atomic<bool>* flag = nullptr;

    static size_t Pull(void* context, unsigned char* buffer, size_t size) {
        auto& self = *static_cast<CountingStream*>(context);
        if (++self.pulls > self.pullsBeforeCancel) self.flag->store(true);
        size_t n = 0;
        for (; n < size && self.given < self.total; ++n, ++self.given)
            buffer[n] = self.given < self.header.size() ? static_cast<unsigned char>(self.header[self.given])
                                                        : static_cast<unsigned char>(self.given * 37 >> 3);
        return n;
    }
};

// A small file, read as the library reads it, and one large enough to be
// read ahead (mapped, or through the ring).
TEST(Cancel, AFlagSetBeforehandEndsThePassAtItsFirstRead) {
    TempDir dir;
    Format stereo;
    stereo.channels = 2;
    const std::vector<std::string> bodies = {PackSamples(Tone(250000, 2, 0.5), 16), std::string(12u << 20, '\x21')};
    const std::atomic<bool> set{true}, unset{false};
    for (size_t f = 0; f < bodies.size(); ++f) {
        const std::string path = dir.Path("tone" + std::to_string(f) + ".wav");
        WriteFile(path, Riff(Chunk("fmt ", FmtBody(stereo)) + Chunk("data", bodies[f])));
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", file " + std::to_string(f));
            if (c.checksums && !twr::cli::HaveChecksums()) continue;
            twr::audit::AuditThreads threads(2);
            const twr::audit::InputResult cancelled = twr::audit::AuditInput(path, SettingsOf(c, &set), threads);
            EXPECT_TRUE(cancelled.cancelled);
            EXPECT_FALSE(cancelled.measured);
            // The pass read none of the samples.
            EXPECT_EQ(cancelled.analysis.sampleBytesGone, bodies[f].size());
            // A flag never set changes nothing.
            const twr::audit::InputResult whole = twr::audit::AuditInput(path, SettingsOf(c, &unset), threads);
            const twr::audit::InputResult plain = twr::audit::AuditInput(path, SettingsOf(c, nullptr), threads);
            EXPECT_FALSE(whole.cancelled);
            EXPECT_TRUE(whole.measured);
            EXPECT_EQ(whole.analysis.sampleBytesGone, 0u);
            EXPECT_EQ(twr::audit::RecordJson(whole).dump(), twr::audit::RecordJson(plain).dump());
        }
    }
}

// Standard input is read no further once the flag is set during the pass:
// neither the rest of the samples nor the chunks after them.
TEST(Cancel, AFlagSetDuringTheStreamEndsItThere) {
    constexpr uint32_t kDataBytes = 256u << 20;
    Format stereo;
    stereo.channels = 2;
    const std::string header = std::string("RIFF") + LE32(kDataBytes + 36) + "WAVE" + Chunk("fmt ", FmtBody(stereo)) +
                               "data" + LE32(kDataBytes);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        if (c.checksums && !twr::cli::HaveChecksums()) continue;
        std::atomic<bool> flag{false};
        CountingStream stream{header, header.size() + kDataBytes, 0, 0, 8, &flag};
        const twr::StreamPull pull{&stream, CountingStream::Pull};
        twr::audit::AuditThreads threads(2);
        const twr::audit::InputResult r = twr::audit::AuditInput("-", SettingsOf(c, &flag), threads, &pull);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.measured);
        EXPECT_EQ(stream.pulls, stream.pullsBeforeCancel + 1);
        EXPECT_LT(stream.given, uint64_t{kDataBytes} / 8);
    }
}

}  // namespace

#endif
