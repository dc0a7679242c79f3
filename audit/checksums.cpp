#include "checksums.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "sample_decoder.h"
#include "stream_source.h"
#include "wave_scan.h"

#if defined(TWR_HAVE_CHECKSUMS)
#include <openssl/evp.h>
#include <xxhash.h>
#endif

namespace twr::cli {

namespace {

struct NamedKind {
    const char* name;
    DigestKind kind;
};
constexpr NamedKind kKinds[] = {
    {"md5", DigestKind::Md5}, {"sha1", DigestKind::Sha1}, {"sha256", DigestKind::Sha256}, {"xxh128", DigestKind::Xxh128}};

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) text += {digits[bytes[i] >> 4], digits[bytes[i] & 15]};
    return text;
}

// One running digest; empty in a build without the libraries.
class Digester {
public:
    explicit Digester(DigestKind kind) : kind_(kind) {
#if defined(TWR_HAVE_CHECKSUMS)
        if (kind == DigestKind::Xxh128) {
            xxh_ = XXH3_createState();
            if (!xxh_ || XXH3_128bits_reset(xxh_) != XXH_OK) throw std::bad_alloc();
        } else {
            md_ = EVP_MD_CTX_new();
            const EVP_MD* type = kind == DigestKind::Md5 ? EVP_md5() : kind == DigestKind::Sha1 ? EVP_sha1() : EVP_sha256();
            if (!md_ || EVP_DigestInit_ex(md_, type, nullptr) != 1) {
                EVP_MD_CTX_free(md_);
                throw std::bad_alloc();
            }
        }
#endif
    }
    ~Digester() {
#if defined(TWR_HAVE_CHECKSUMS)
        if (xxh_) XXH3_freeState(xxh_);
        if (md_) EVP_MD_CTX_free(md_);
#endif
    }
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void Update(const unsigned char* bytes, size_t size) {
#if defined(TWR_HAVE_CHECKSUMS)
        if (size == 0) return;
        if (xxh_) XXH3_128bits_update(xxh_, bytes, size);
        else EVP_DigestUpdate(md_, bytes, size);
#else
        (void)bytes, (void)size;
#endif
    }
    std::string Final() {
#if defined(TWR_HAVE_CHECKSUMS)
        if (xxh_) {
            XXH128_canonical_t canonical;
            XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(xxh_));
            return Hex(canonical.digest, sizeof canonical.digest);
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        if (EVP_DigestFinal_ex(md_, digest, &size) != 1) return {};
        return Hex(digest, size);
#else
        return {};
#endif
    }
    DigestKind kind() const { return kind_; }

private:
    DigestKind kind_;
#if defined(TWR_HAVE_CHECKSUMS)
    EVP_MD_CTX* md_ = nullptr;
    XXH3_state_t* xxh_ = nullptr;
#endif
};

}  // namespace

const char* DigestName(DigestKind kind) {
    for (const NamedKind& k : kKinds)
        if (k.kind == kind) return k.name;
    return "";
}

std::string ParseDigestList(const std::string& text, std::vector<DigestKind>& kinds) {
    kinds.clear();
    size_t at = 0;
    while (true) {
        const size_t comma = text.find(',', at);
        const std::string name = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const NamedKind* found = nullptr;
        for (const NamedKind& k : kKinds)
            if (name == k.name) found = &k;
        if (!found) return "unknown checksum '" + name + "' (the checksums are md5, sha1, sha256, xxh128)";
        if (std::find(kinds.begin(), kinds.end(), found->kind) != kinds.end())
            return "checksum '" + name + "' is given twice";
        kinds.push_back(found->kind);
        if (comma == std::string::npos) return {};
        at = comma + 1;
    }
}

size_t DigestHexLength(DigestKind kind) {
    switch (kind) {
        case DigestKind::Sha1: return 40;
        case DigestKind::Sha256: return 64;
        default: return 32;
    }
}

bool HaveChecksums() {
#if defined(TWR_HAVE_CHECKSUMS)
    return true;
#else
    return false;
#endif
}

std::string DigestOf(DigestKind kind, const unsigned char* bytes, size_t size) {
    Digester d(kind);
    d.Update(bytes, size);
    return d.Final();
}

const char* Md5StateName(Md5State state) {
    switch (state) {
        case Md5State::Verified: return "verified";
        case Md5State::Failed: return "failed";
        case Md5State::Unable: return "unable";
        default: return "none";
    }
}

StoredMd5 StoredAudioMd5(const ByteSource& file, const WaveScan& scan) {
    // The chunk where the walk found it; its body is the digest.
    StoredMd5 stored;
    if (!scan.md5.found) return stored;
    stored.found = true;
    unsigned char digest[16];
    if (scan.md5.size < 16 || ReadFully(file, scan.md5.offset, digest, 16) != 16) stored.malformed = true;
    else stored.hex = Hex(digest, 16);
    return stored;
}

// The digests of one file. Bytes come in file order: the bytes before the
// audio data, the audio data, the bytes after it. Small files are digested
// on the reading thread; larger ones on a thread for each digest. Blocks the
// source lent in place are read there by the digest threads, the reading
// thread held back while a digest lags too far behind for the bytes to stay
// lent; other blocks are copied out into pieces (a bounded queue of them), so
// the slowest digest sets the pace and the memory held stays flat.
class ChecksumRun {
public:
    struct Piece {
        std::vector<unsigned char> bytes;
        bool audio;
    };

    ChecksumRun(const std::vector<DigestKind>& kinds, bool verifyMd5, const WaveAnalysis& analysis,
                const BlockObserver* next, const SourceWrapper* inner)
        : kinds_(kinds), verifyMd5_(verifyMd5), analysis_(analysis), next_(next), inner_(inner) {}
    // Destroyed without its results (the pass failed): the digests are not taken.
    ~ChecksumRun() { Abandon(); }

    static void Observe(void* context, const unsigned char* bytes, size_t size) {
        auto& run = *static_cast<ChecksumRun*>(context);
        if (run.FromPass()) {
            run.Feed(bytes, size, true);
            run.audioSeen_ += size;
        }
        if (run.next_) run.next_->observe(run.next_->context, bytes, size);
    }
    static void Lasting(void* context, const unsigned char* bytes, size_t size) {
        auto& run = *static_cast<ChecksumRun*>(context);
        if (run.FromPass()) {
            run.Lend(bytes, size);
            run.audioSeen_ += size;
        }
        if (run.next_) (run.next_->lasting ? run.next_->lasting : run.next_->observe)(run.next_->context, bytes, size);
    }
    static ByteSource Begin(void* context, const InputFile& in, const ByteSource& stream, uint64_t offset,
                            uint64_t size, unsigned sampleBytes) {
        auto& run = *static_cast<ChecksumRun*>(context);
        run.Open(in, stream);
        return run.inner_ ? run.inner_->begin(run.inner_->context, in, stream, offset, size, sampleBytes) : stream;
    }
    static void End(void* context) {
        auto& run = *static_cast<ChecksumRun*>(context);
        // The digests are done with the lent bytes before the source ends;
        // when the pass throws, they stop (without reading more, which may
        // throw again) and have no digests to give.
        if (std::uncaught_exceptions() > 0) run.Abandon();
        else run.Close();
        if (run.inner_) run.inner_->end(run.inner_->context);
    }

    // A stream read once: every byte of it comes through Take as it is read,
    // in place of the reads of Open and Close, and the stored MD5 from the
    // bodies the stream kept. Whether the stream holds an MD5 chunk is known
    // only at its end, so the audio's MD5 is always taken for the check.
    void OpenStream(ForwardSource& stream) {
        begun_ = true;
        std::vector<DigestKind> kinds = kinds_;
        for (DigestKind kind : kinds)
            for (bool audioOnly : {false, true}) lanes_.push_back(Lane{std::make_unique<Digester>(kind), audioOnly});
        if (verifyMd5_ && std::find(kinds.begin(), kinds.end(), DigestKind::Md5) == kinds.end())
            lanes_.push_back(Lane{std::make_unique<Digester>(DigestKind::Md5), true});
        for (Lane& lane : lanes_) lane.thread = std::thread([this, &lane] { Digest(lane); });
        threaded_ = true;
        stream.AddTap(StreamTap{this, Take});
    }
    static void Take(void* context, uint64_t offset, const unsigned char* bytes, size_t size) {
        auto& run = *static_cast<ChecksumRun*>(context);
        const WaveScan& scan = run.analysis_.scan;
        // The data chunk's body, as far as the stream holds it; a stream's
        // bytes reach here only after the walk has read the header before them.
        const uint64_t from = scan.haveData ? scan.dataOffset : UINT64_MAX;
        const uint64_t to = scan.haveData ? from + std::min<uint64_t>(scan.dataSize, UINT64_MAX - from) : UINT64_MAX;
        const uint64_t end = offset + size;
        const uint64_t audioFrom = std::clamp(from, offset, end), audioTo = std::clamp(to, audioFrom, end);
        run.Feed(bytes, static_cast<size_t>(audioFrom - offset), false);
        run.Feed(bytes + (audioFrom - offset), static_cast<size_t>(audioTo - audioFrom), true);
        run.Feed(bytes + (audioTo - offset), static_cast<size_t>(end - audioTo), false);
    }
    void CloseStream(ForwardSource& stream) {
        if (!begun_ || ended_) return;
        const WaveScan& scan = analysis_.scan;
        stored_ = StoredAudioMd5(stream.Kept(), scan);
        audioWhole_ = MeasuredDataBytes(scan) == scan.dataSize || HasStreamedSize(scan);
        ended_ = true;
        Flush();
        Stop();
    }

    void Results(MeasuredChecksums& m) {
        Stop();
        m.stored = stored_;
        m.copiedBytes = copiedBytes_;
        for (DigestKind kind : kinds_) {
            MeasuredChecksums::Digest d{kind, {}, {}};
            for (Lane& lane : lanes_) {
                if (lane.digest->kind() != kind || !complete_) continue;
                (lane.audioOnly ? d.audio : d.file) = lane.hex;
            }
            m.digests.push_back(std::move(d));
        }
        if (!stored_.found) return;
        for (Lane& lane : lanes_)
            if (lane.audioOnly && lane.digest->kind() == DigestKind::Md5 && complete_ && audioWhole_) m.audioMd5 = lane.hex;
        if (!verifyMd5_) return;
        if (stored_.malformed || m.audioMd5.empty()) m.md5 = Md5State::Unable;
        else m.md5 = m.audioMd5 == stored_.hex ? Md5State::Verified : Md5State::Failed;
    }

private:
    // Bytes for a digest thread: a piece it shares, or bytes lent in place.
    struct Stretch {
        std::shared_ptr<const Piece> piece;  // none for lent bytes
        const unsigned char* bytes;
        size_t size;
    };
    struct Lane {
        std::unique_ptr<Digester> digest;
        bool audioOnly;
        std::string hex;
        // Stretches waiting for this lane's thread, and the bytes of those
        // and of the one it is digesting.
        std::deque<Stretch> queue;
        size_t held = 0;
        bool busy = false;  // a thread is digesting one of its stretches
        bool last = false;  // no more stretches come
        std::thread thread;
    };
    static constexpr size_t kPieceBytes = 1 << 20;
    static constexpr size_t kQueuedPieces = 4;
    // How far a digest may lag behind the bytes lent last: the reading
    // thread waits for it there. Lent bytes are gathered into stretches of
    // a piece's size (fewer meetings); the stretch being gathered and the
    // lag stay within what a source keeps readable behind the next block.
    static constexpr size_t kLentLagBytes = 2 << 20;
    static_assert(kPieceBytes + kLentLagBytes <= kViewLastsBytes, "a digest must not read bytes no longer lent");
    // Below this the digests are taken on the reading thread, on bytes still
    // in its cache: a collection keeps the processors busy with files side by
    // side, and threads of their own would add meetings that cost more than
    // they spread, though the blocks are digested where they were lent.
    static constexpr uint64_t kThreadedBytes = 64 << 20;

    bool FromPass() const { return begun_ && !ended_ && fromPass_; }

    void Open(const InputFile& in, const ByteSource& stream) {
        const WaveScan& scan = analysis_.scan;
        stream_ = stream;
        begun_ = true;
        stored_ = StoredAudioMd5(stream, scan);
        std::vector<DigestKind> kinds = kinds_;
        // The audio's MD5 verifies the chunk, whether or not it is shown.
        const bool needMd5 = verifyMd5_ && stored_.found &&
                             std::find(kinds.begin(), kinds.end(), DigestKind::Md5) == kinds.end();
        for (DigestKind kind : kinds)
            for (bool audioOnly : {false, true}) lanes_.push_back(Lane{std::make_unique<Digester>(kind), audioOnly});
        if (needMd5) lanes_.push_back(Lane{std::make_unique<Digester>(DigestKind::Md5), true});
        const int64_t size = in.Size();
        fileSize_ = size >= 0 ? static_cast<uint64_t>(size) : 0;
        sizeKnown_ = size >= 0;
        // The pass hands on the very bytes of the data chunk only where it
        // reads them as stored; otherwise they are read here, after it. A
        // RIFX file's samples reach the observers turned little-endian.
        fromPass_ = ReportReadsContainers(scan) && scan.container != Container::Rifx;
        if (fileSize_ >= kThreadedBytes) {
            for (Lane& lane : lanes_) lane.thread = std::thread([this, &lane] { Digest(lane); });
            threaded_ = true;
        }
        ReadRange(0, std::min(scan.dataOffset, fileSize_), false);
    }

    void Close() {
        if (!begun_ || ended_) return;
        const WaveScan& scan = analysis_.scan;
        // What the pass did not hand on of the audio: a frame cut short, or
        // all of it where the pass reads otherwise.
        const uint64_t present = MeasuredDataBytes(scan);
        const uint64_t from = scan.dataOffset + std::min(audioSeen_, present);
        const uint64_t dataEnd = scan.dataOffset + present;
        ReadRange(from, dataEnd, true);
        // Audio cut short by the end of the file is still "what is present";
        // the chunk's digest cannot be checked against it.
        audioWhole_ = present == scan.dataSize || HasStreamedSize(scan);
        ReadRange(dataEnd, fileSize_, false);
        if (!sizeKnown_) complete_ = false;
        ended_ = true;
        HandLent();
        Flush();
        Stop();
    }

    // Reads [from, to) of the file into the digests, if any wants the bytes
    // (--check md5 alone reads nothing of a file without the chunk).
    void ReadRange(uint64_t from, uint64_t to, bool audio) {
        bool wanted = false;
        for (const Lane& lane : lanes_) wanted = wanted || !lane.audioOnly || audio;
        if (!wanted) return;
        std::vector<unsigned char> buffer(std::min<uint64_t>(kPieceBytes, to > from ? to - from : 0));
        while (from < to) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - from));
            const size_t got = ReadFully(stream_, from, buffer.data(), want);
            Feed(buffer.data(), got, audio);
            from += got;
            if (got < want) {
                complete_ = false;  // the file is shorter than it was
                return;
            }
        }
    }

    void Feed(const unsigned char* bytes, size_t size, bool audio) {
        if (!threaded_) {
            for (Lane& lane : lanes_)
                if (!lane.audioOnly || audio) lane.digest->Update(bytes, size);
            return;
        }
        HandLent();  // lent bytes before these go first
        copiedBytes_ += size;
        while (size > 0) {
            if (piece_ && piece_->audio != audio) Flush();
            if (!piece_) {
                piece_ = std::make_shared<Piece>();
                piece_->bytes.reserve(kPieceBytes);
                piece_->audio = audio;
            }
            const size_t take = std::min(size, kPieceBytes - piece_->bytes.size());
            piece_->bytes.insert(piece_->bytes.end(), bytes, bytes + take);
            bytes += take, size -= take;
            if (piece_->bytes.size() == kPieceBytes) Flush();
        }
    }

    // Audio bytes lent in place: gathered while they follow on in memory,
    // handed to the digest threads as they are.
    void Lend(const unsigned char* bytes, size_t size) {
        if (!threaded_) {
            for (Lane& lane : lanes_) lane.digest->Update(bytes, size);
            return;
        }
        Flush();  // copies before these go first
        if (lent_.size > 0 && lent_.bytes + lent_.size != bytes) HandLent();
        if (lent_.size == 0) lent_.bytes = bytes;
        lent_.size += size;
        if (lent_.size >= kPieceBytes) HandLent();
    }

    void Flush() {
        if (!threaded_ || !piece_) return;
        std::shared_ptr<const Piece> piece = std::move(piece_);
        piece_.reset();
        const Stretch stretch{piece, piece->bytes.data(), piece->bytes.size()};
        std::unique_lock lock(mutex_);
        for (Lane& lane : lanes_) {
            if (lane.audioOnly && !piece->audio) continue;
            while (lane.queue.size() >= kQueuedPieces) HelpOrWait(lane, lock);
            Queue(lane, stretch);
        }
        changed_.notify_all();
    }

    // Hands on the lent bytes gathered, and waits until every digest is
    // within the lag of their end: none then reads a byte the next block's
    // lending may release.
    void HandLent() {
        if (!threaded_ || lent_.size == 0) return;
        const Stretch stretch = lent_;
        lent_ = Stretch{};
        std::unique_lock lock(mutex_);
        for (Lane& lane : lanes_) Queue(lane, stretch);
        changed_.notify_all();
        for (Lane& lane : lanes_)
            while (lane.held > kLentLagBytes) HelpOrWait(lane, lock);
    }

    // The reading thread, held back by a lane, digests the lane's next
    // stretch itself where the lane's thread is not at one (on a busy
    // machine it may wait for a processor), else waits for it.
    void HelpOrWait(Lane& lane, std::unique_lock<std::mutex>& lock) {
        if (!lane.busy && !lane.queue.empty()) DigestNext(lane, lock);
        else changed_.wait(lock);
    }

    static void Queue(Lane& lane, const Stretch& stretch) {
        lane.queue.push_back(stretch);
        lane.held += stretch.size;
    }

    void Digest(Lane& lane) {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return (!lane.queue.empty() && !lane.busy) || (lane.last && lane.queue.empty()); });
            if (lane.queue.empty()) return;
            DigestNext(lane, lock);
        }
    }

    // Digests the lane's next stretch, one thread at a time, in order. Lent
    // bytes count as held until they are digested.
    void DigestNext(Lane& lane, std::unique_lock<std::mutex>& lock) {
        Stretch stretch = std::move(lane.queue.front());
        lane.queue.pop_front();
        lane.busy = true;
        changed_.notify_all();
        lock.unlock();
        lane.digest->Update(stretch.bytes, stretch.size);
        stretch.piece.reset();
        lock.lock();
        lane.busy = false;
        lane.held -= stretch.size;
        changed_.notify_all();
    }

    // Drops what is queued and joins the threads.
    void Abandon() noexcept {
        ended_ = true;
        complete_ = false;
        lent_ = Stretch{};
        {
            std::lock_guard lock(mutex_);
            for (Lane& lane : lanes_) {
                lane.queue.clear();
                lane.last = true;
            }
        }
        changed_.notify_all();
        for (Lane& lane : lanes_)
            if (lane.thread.joinable()) lane.thread.join();
        stopped_ = true;
    }

    // Lets the threads finish what is queued, joins them and takes the digests.
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        {
            std::lock_guard lock(mutex_);
            for (Lane& lane : lanes_) lane.last = true;
        }
        changed_.notify_all();
        for (Lane& lane : lanes_)
            if (lane.thread.joinable()) lane.thread.join();
        for (Lane& lane : lanes_) lane.hex = lane.digest->Final();
        if (!begun_) complete_ = false;
    }

    std::vector<DigestKind> kinds_;
    bool verifyMd5_;
    const WaveAnalysis& analysis_;
    const BlockObserver* next_;
    const SourceWrapper* inner_;
    ByteSource stream_{};
    StoredMd5 stored_;
    std::vector<Lane> lanes_;
    uint64_t fileSize_ = 0, audioSeen_ = 0, copiedBytes_ = 0;
    bool sizeKnown_ = false, fromPass_ = false, threaded_ = false;
    bool begun_ = false, ended_ = false, stopped_ = false;
    bool complete_ = true, audioWhole_ = false;
    std::shared_ptr<Piece> piece_;
    Stretch lent_{};  // lent bytes gathered and not yet handed on
    std::mutex mutex_;
    std::condition_variable changed_;
};

MeasuredChecksums::MeasuredChecksums() = default;
MeasuredChecksums::~MeasuredChecksums() = default;

void StartChecksumsOf(MeasuredChecksums& checksums, const std::vector<DigestKind>& kinds, bool verifyMd5,
                      const WaveAnalysis& analysis, const BlockObserver* next, const SourceWrapper* inner) {
    checksums.run = std::make_unique<ChecksumRun>(kinds, verifyMd5, analysis, next, inner);
    checksums.observer = BlockObserver{checksums.run.get(), ChecksumRun::Observe, ChecksumRun::Lasting};
    checksums.wrapper = SourceWrapper{checksums.run.get(), ChecksumRun::Begin, ChecksumRun::End};
}

void UseStreamForChecksums(MeasuredChecksums& checksums, ForwardSource& stream) {
    if (checksums.run) checksums.run->OpenStream(stream);
}

void EndStreamChecksums(MeasuredChecksums& checksums, ForwardSource& stream) {
    if (checksums.run) checksums.run->CloseStream(stream);
}

std::vector<AnalysisWarning> FinishChecksumsOf(MeasuredChecksums& checksums) {
    std::vector<AnalysisWarning> warnings;
    if (!checksums.run) return warnings;
    checksums.run->Results(checksums);
    if (checksums.md5 == Md5State::Failed)
        warnings.push_back({"md5-mismatch", "the audio data's MD5 " + checksums.audioMd5 +
                                                " is not the one its MD5 chunk holds (" + checksums.stored.hex + ")"});
    return warnings;
}

nlohmann::ordered_json DigestJson(const std::string& hex) {
    return hex.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(hex);
}

void AddChecksumMembers(nlohmann::ordered_json& object, const MeasuredChecksums& checksums) {
    using Json = nlohmann::ordered_json;
    const auto text = DigestJson;
    if (!checksums.digests.empty()) {
        Json file = Json::object(), audio = Json::object();
        for (const MeasuredChecksums::Digest& d : checksums.digests) {
            file[DigestName(d.kind)] = text(d.file);
            audio[DigestName(d.kind)] = text(d.audio);
        }
        object["fileChecksums"] = std::move(file);
        object["audioChecksums"] = std::move(audio);
    }
    object["md5Chunk"] = Json{{"state", Md5StateName(checksums.md5)},
                              {"stored", text(checksums.stored.hex)},
                              {"computed", text(checksums.audioMd5)}};
}

}  // namespace twr::cli
