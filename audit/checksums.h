// Checksums of a file and of its audio data (the data chunk's body as far as
// the file holds it, without its header or pad byte: what a Broadcast WAV
// "MD5 " chunk is the digest of), taken in the statistics pass's one read,
// and the verification of a stored "MD5 " chunk. The digests come from
// OpenSSL's libcrypto and xxHash; a build without them refuses --checksum.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "byte_source.h"
#include "wav_analysis.h"

namespace twr {
class ForwardSource;
}

namespace twr::cli {

enum class DigestKind { Md5, Sha1, Sha256, Xxh128 };

// "md5", "sha1", "sha256", "xxh128".
const char* DigestName(DigestKind kind);

// Reads a comma-separated list of digest names (each once). Returns the
// usage error's text, or empty with kinds filled.
std::string ParseDigestList(const std::string& text, std::vector<DigestKind>& kinds);

// The hex digits of a digest of that kind.
size_t DigestHexLength(DigestKind kind);

// Whether this build takes checksums, and what one without them says.
bool HaveChecksums();
constexpr const char* kNoChecksums =
    "this build has no checksums (it was made without OpenSSL's libcrypto and xxHash)";

// The digests of one buffer, in lower-case hex (for tests and manifests).
std::string DigestOf(DigestKind kind, const unsigned char* bytes, size_t size);

// What became of a stored "MD5 " chunk.
enum class Md5State { None, Verified, Failed, Unable };
const char* Md5StateName(Md5State state);

// The stored digest of the audio data: the 16 bytes of the "MD5 " chunk that
// the chunk walk found, in lower-case hex. Empty without such a chunk; "malformed" set when the chunk
// is there but holds fewer than 16 bytes (or the file ends inside it).
struct StoredMd5 {
    bool found = false;
    bool malformed = false;
    std::string hex;
};
StoredMd5 StoredAudioMd5(const ByteSource& file, const WaveScan& scan);

class ChecksumRun;

struct MeasuredChecksums {
    MeasuredChecksums();
    ~MeasuredChecksums();
    MeasuredChecksums(const MeasuredChecksums&) = delete;
    MeasuredChecksums& operator=(const MeasuredChecksums&) = delete;

    // What to hand the analysis: the observer (which hands every block on
    // to `next`) and the wrapper (around `inner`).
    BlockObserver observer{};
    SourceWrapper wrapper{};
    std::unique_ptr<ChecksumRun> run;

    // Filled by FinishChecksumsOf. A digest is empty when the file could not
    // be read whole (it changed, or the analysis stopped before its samples).
    struct Digest {
        DigestKind kind;
        std::string file, audio;
    };
    std::vector<Digest> digests;  // those asked for, in the order asked
    StoredMd5 stored;
    Md5State md5 = Md5State::None;
    std::string audioMd5;  // computed, where the file has an "MD5 " chunk
    // Bytes copied out for the digests' threads: blocks the source lent in
    // place are digested where they lie.
    uint64_t copiedBytes = 0;
};

// Prepares checksums for the analysis about to fill `analysis`: the kinds
// asked for, and the verification of a stored "MD5 " chunk when verifyMd5.
void StartChecksumsOf(MeasuredChecksums& checksums, const std::vector<DigestKind>& kinds, bool verifyMd5,
                      const WaveAnalysis& analysis, const BlockObserver* next, const SourceWrapper* inner);

// For a stream read once (in place of the wrapper and the observer): the run
// takes every byte of the stream as it is read, and is ended once the stream
// has been read to its end, before FinishChecksumsOf.
void UseStreamForChecksums(MeasuredChecksums& checksums, ForwardSource& stream);
void EndStreamChecksums(MeasuredChecksums& checksums, ForwardSource& stream);

// Ends the digests (joining their threads). Returns the warnings to tell.
std::vector<AnalysisWarning> FinishChecksumsOf(MeasuredChecksums& checksums);

// A digest's member: its hex, or null when the file could not be read whole.
nlohmann::ordered_json DigestJson(const std::string& hex);

// Sets the members of a finished measurement on a file's object:
// "fileChecksums" and "audioChecksums" (each kind asked for to its hex, or
// null when the file could not be read whole) when any kind was asked for,
// and "md5Chunk" (its state, the stored digest and the one computed).
void AddChecksumMembers(nlohmann::ordered_json& object, const MeasuredChecksums& checksums);

}  // namespace twr::cli
