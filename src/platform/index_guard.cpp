// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/index_guard.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/asset.h"
#include "platform/av.h"
#include "platform/error.h"

namespace kolvex::av {

namespace {

// Deeper than libavformat goes (10 levels), so that the count never stops first.
constexpr int maxDepth = 16;
// An index of more than 256 MiB (stsz alone: 185 hours of 25 fps) is not read.
constexpr uint64_t maxIndexBytes = uint64_t(256) << 20;

// Hostile counts saturate instead of wrapping round.
uint64_t add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

uint64_t u32(const std::string& b, size_t at) { return b.size() >= at + 4 ? boxes::readU32(b, at) : 0; }
uint64_t u64(const std::string& b, size_t at) { return u32(b, at) << 32 | u32(b, at + 4); }

// The boxes whose children libavformat reads as boxes, wherever they are.
bool isContainer(uint32_t type) {
    switch (type) {
        case fourCC("moov"):
        case fourCC("trak"):
        case fourCC("mdia"):
        case fourCC("minf"):
        case fourCC("stbl"):
        case fourCC("edts"):
        case fourCC("dinf"):
        case fourCC("udta"):
        case fourCC("ilst"):
        case fourCC("mvex"):
        case fourCC("moof"):
        case fourCC("traf"):
        case fourCC("mfra"):
        case fourCC("tref"):
        case fourCC("sinf"):
        case fourCC("schi"):
        case fourCC("wave"):
        case fourCC("tapt"):
        case fourCC("clip"):
        case fourCC("matt"):
        case fourCC("imap"): return true;
        default: return false;
    }
}

// "The index of <path> describes more samples than the file holds", or the
// metadata more keys.
Error claimsTooMuch(const std::string& what, const std::string& path) {
    return Error(ErrorKind::media, AVERROR_INVALIDDATA,
                 "The " + what + " of " + path + " describes more " + (what == "index" ? "samples" : "keys") +
                     " than the file holds: " + text(AVERROR_INVALIDDATA));
}

// What a track's tables say about the entries libavformat builds for it.
struct Track {
    uint64_t samples = 0;
    uint32_t handler = 0;  // 'vide' or 'soun'; 0 for any other
    uint64_t mediaScale = 0;
    uint64_t minDelta = UINT64_MAX;  // the shortest sample duration; 0 when a sample lasts no time
    bool stss = false;               // without one every sample is a sync sample
    uint64_t syncCount = 0, firstSync = 0, lastSync = 0, widestGap = 0;
    bool syncUnordered = false;
    uint64_t maxOffset = 0;                            // composition offsets (ctts), either way
    std::vector<std::pair<uint64_t, int64_t>> edits;  // duration in the movie's time scale, media time
};

class Count {
public:
    static constexpr size_t none = SIZE_MAX;

    Count(uint64_t fileSize, const std::string& path) : fileSize_(fileSize), path_(path) {}

    // The boxes in [begin, end) of `s`, `depth` levels down, inside track
    // number `track` (none: outside every track).
    void visit(const boxes::Source& s, uint64_t begin, uint64_t end, int depth, size_t track) {
        if (depth > maxDepth) return;
        for (const boxes::Found& b : boxes::walk(s, begin, end)) {
            if (b.type == fourCC("trak")) {
                tracks_.emplace_back();
                const size_t mine = tracks_.size() - 1;
                visit(s, b.payload(), b.end(), depth + 1, mine);
                finishTrack(mine);
                continue;
            }
            if (isContainer(b.type)) visit(s, b.payload(), b.end(), depth + 1, track);
            leaf(s, b, depth, track);
        }
    }

    uint64_t bytes() const {
        uint64_t bytes = add(mul(loose_, sizeof(AVIndexEntry)), metadata_);
        for (uint64_t e : trackBytes_) bytes = add(bytes, e);
        return bytes;
    }

private:
    [[noreturn]] void refuse(const std::string& what) const { throw claimsTooMuch(what, path_); }

    // `count` samples of at least `bytesEach` bytes of media each: together no
    // more than the file has bytes for. A few kilobytes claiming 20 million
    // samples in each of ten tracks took 13 GB. A table of sizes holds its
    // sizes in the box itself; a constant size claims count × size bytes of
    // media; a fragment's run claims at least a byte a sample.
    void claim(uint64_t count, uint64_t bytesEach, size_t track) {
        bytesEach = std::max<uint64_t>(bytesEach, 1);
        if (count > (fileSize_ - claimed_) / bytesEach) refuse("index");
        claimed_ += count * bytesEach;
        if (track != none)
            tracks_[track].samples = add(tracks_[track].samples, count);
        else
            loose_ = add(loose_, count);
    }

    void leaf(const boxes::Source& s, const boxes::Found& b, int depth, size_t track) {
        Track* t = track != none ? &tracks_[track] : nullptr;  // moved when a track is added
        const uint64_t size = b.payloadSize();
        auto payload = [&](uint64_t most) { return s.read(b.payload(), std::min(size, most)); };
        switch (b.type) {
            case fourCC("cmov"): {
                std::optional<std::string> unpacked;
                try {
                    unpacked = boxes::unpackIndex(s, b, maxIndexBytes);
                } catch (const std::length_error&) {
                    refuse("index");
                }
                if (unpacked) {
                    const boxes::Source inner(*unpacked);
                    visit(inner, 0, inner.size(), depth + 1, track);
                }
                break;
            }
            case fourCC("mvhd"): {
                const std::string h = payload(24);
                movieScale_ = h.empty() ? 0 : h[0] == 1 ? u32(h, 20) : u32(h, 12);
                break;
            }
            case fourCC("hdlr"):
                // Handler type after version, flags and the component type.
                if (t && t->handler == 0) {
                    const uint32_t type = uint32_t(u32(payload(12), 8));
                    if (type == fourCC("vide") || type == fourCC("soun")) t->handler = type;
                }
                break;
            case fourCC("stsd"): {
                // libavformat reads the boxes that follow each sample entry's
                // own fields (avcC, wave, … or anything else) as boxes too.
                // (The visit may add tracks, which moves `t`.)
                const uint32_t handler = t ? t->handler : 0;
                for (const boxes::Found& entry : boxes::walk(s, b.payload() + 8, b.end())) {
                    const uint64_t fields = entryFields(s, entry, handler);
                    if (entry.payloadSize() > fields) visit(s, entry.payload() + fields, entry.end(), depth + 2, track);
                }
                break;
            }
            case fourCC("mdhd"):
                if (t) {
                    const std::string h = payload(24);
                    t->mediaScale = h.empty() ? 0 : h[0] == 1 ? u32(h, 20) : u32(h, 12);
                }
                break;
            case fourCC("stsz"): {
                // Version and flags, sample size, count; the sizes follow when the size is 0.
                const std::string h = payload(12);
                if (h.size() < 12) break;
                const uint64_t each = u32(h, 4), count = u32(h, 8);
                claim(count, each, track);
                if (each == 0 && count * 4 > size - 12) refuse("index");
                break;
            }
            case fourCC("stz2"): {
                // Version and flags, field size (in the last byte), count.
                const std::string h = payload(12);
                if (h.size() < 12) break;
                const uint64_t bits = uint8_t(h[7]), count = u32(h, 8);
                if ((count * bits + 7) / 8 > size - 12) refuse("index");
                claim(count, 0, track);
                break;
            }
            case fourCC("trun"): claim(u32(payload(8), 4), 0, none); break;
            case fourCC("stts"):
                if (t) {
                    const std::string p = payload(size);
                    const uint64_t n = std::min<uint64_t>(u32(p, 4), p.size() < 8 ? 0 : (p.size() - 8) / 8);
                    for (uint64_t i = 0; i < n; ++i)
                        if (u32(p, 8 + 8 * i) != 0) t->minDelta = std::min(t->minDelta, u32(p, 12 + 8 * i));
                }
                break;
            case fourCC("ctts"):
                if (t) {
                    const std::string p = payload(size);
                    const uint64_t n = std::min<uint64_t>(u32(p, 4), p.size() < 8 ? 0 : (p.size() - 8) / 8);
                    for (uint64_t i = 0; i < n; ++i) {
                        const int64_t offset = int32_t(uint32_t(u32(p, 12 + 8 * i)));
                        t->maxOffset = std::max(t->maxOffset, uint64_t(offset < 0 ? -offset : offset));
                    }
                }
                break;
            case fourCC("stss"):
                if (t) {
                    const std::string p = payload(size);
                    const uint64_t n = std::min<uint64_t>(u32(p, 4), p.size() < 8 ? 0 : (p.size() - 8) / 4);
                    t->stss = true;
                    for (uint64_t i = 0; i < n; ++i) {
                        const uint64_t sample = u32(p, 8 + 4 * i);
                        if (t->syncCount == 0) t->firstSync = sample;
                        else if (sample <= t->lastSync) t->syncUnordered = true;
                        else t->widestGap = std::max(t->widestGap, sample - t->lastSync);
                        t->lastSync = sample;
                        ++t->syncCount;
                    }
                }
                break;
            case fourCC("elst"):
                if (t) {
                    const std::string p = payload(size);
                    const bool wide = !p.empty() && p[0] == 1;
                    const size_t each = wide ? 20 : 12;
                    const uint64_t n = std::min<uint64_t>(u32(p, 4), p.size() < 8 ? 0 : (p.size() - 8) / each);
                    t->edits.clear();  // a second list replaces the first
                    for (uint64_t i = 0; i < n; ++i) {
                        const size_t at = size_t(8 + each * i);
                        t->edits.push_back(wide ? std::pair{u64(p, at), int64_t(u64(p, at + 8))}
                                                : std::pair{u32(p, at), int64_t(int32_t(uint32_t(u32(p, at + 4))))});
                    }
                }
                break;
            case fourCC("keys"): {
                // Version and flags, count, then the keys of at least 8 bytes each; the
                // table of them is made before any is read.
                const uint64_t count = u32(payload(8), 4);
                if (size < 8 || count > (size - 8) / 8) refuse("metadata");
                metadata_ = add(metadata_, add(size, mul(count, 8 + 32)));
                break;
            }
            case fourCC("ilst"): metadata_ = add(metadata_, mul(size, 3)); break;  // texts, widened and copied
            case fourCC("meta"): {
                // libavformat reads the boxes of a meta from its hdlr on, with or without version and flags.
                if (const std::optional<uint64_t> start = handlerOf(s, b)) visit(s, *start, b.end(), depth + 1, track);
                break;
            }
            case fourCC("udta"):
                // Texts of user data (©-named items) become metadata.
                for (const boxes::Found& item : boxes::walk(s, b.payload(), b.end()))
                    if (item.type >> 24 == 0xa9) metadata_ = add(metadata_, mul(item.size, 3));
                break;
            default: break;
        }
    }

    // The bytes of a sample entry's own fields: reserved bytes and the data
    // reference, then those of a picture (70) or of a sound (20, 36 or 56 by
    // its version).
    static uint64_t entryFields(const boxes::Source& s, const boxes::Found& entry, uint32_t handler) {
        if (handler == fourCC("vide")) return 78;
        if (handler != fourCC("soun")) return 8;
        const std::string version = s.read(entry.payload() + 8, 2);
        if (version.size() < 2) return 28;
        const int v = uint8_t(version[0]) << 8 | uint8_t(version[1]);
        return v == 1 ? 44 : v == 2 ? 64 : 28;
    }

    // Where libavformat starts reading a meta's boxes: at the box whose type
    // is the first "hdlr" found 4 bytes at a time.
    static std::optional<uint64_t> handlerOf(const boxes::Source& s, const boxes::Found& meta) {
        constexpr uint64_t chunk = 1 << 16;
        for (uint64_t at = meta.payload(); at + 4 <= meta.end(); at += chunk) {
            const std::string bytes = s.read(at, std::min(chunk, meta.end() - at));
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                if (bytes.compare(i, 4, "hdlr") == 0) return std::max(meta.offset + 4, at + i - 4);
        }
        return std::nullopt;
    }

    // The entries of track `i` and of the index its edits build from them:
    // for each edit, the samples in its span (widened by the composition
    // offsets) and those back to the sync sample before it.
    void finishTrack(size_t i) {
        const Track& t = tracks_[i];
        const uint64_t n = t.samples;
        uint64_t built = 0;
        if (n > 0) {
            uint64_t gop = 1;
            if (t.stss) {
                gop = t.syncCount == 0 || t.syncUnordered || t.firstSync == 0 || t.lastSync > n
                          ? n
                          : std::max({t.firstSync, t.widestGap, n - t.lastSync + 1});
            }
            for (const auto& [duration, mediaTime] : t.edits) {
                if (mediaTime == -1) continue;  // an empty edit shows no sample
                uint64_t e = n;
                if (mediaTime >= 0 && duration > 0 && movieScale_ > 0 && t.mediaScale > 0 && t.minDelta > 0 &&
                    t.minDelta != UINT64_MAX) {
                    const long double span = (long double)duration * t.mediaScale / movieScale_ + 2.0L * t.maxOffset;
                    const long double samples = span / t.minDelta + gop + 2;
                    if (samples < (long double)n) e = uint64_t(samples);
                }
                built = add(built, e);
            }
        }
        // The old entries live on while the new ones are made, each with its composition offset.
        trackBytes_.push_back(add(mul(n, sizeof(AVIndexEntry)), mul(built, sizeof(AVIndexEntry) + 8)));
    }

    uint64_t fileSize_;
    const std::string& path_;
    uint64_t claimed_ = 0;  // bytes of media the tables claim, never more than the file's size
    uint64_t loose_ = 0;    // samples outside any track (fragments)
    uint64_t metadata_ = 0;
    uint64_t movieScale_ = 0;
    std::vector<Track> tracks_;
    std::vector<uint64_t> trackBytes_;
};

}  // namespace

uint64_t indexMemory(const boxes::Source& source, const std::string& path) {
    Count count(source.size(), path);
    const std::vector<boxes::Found> top = boxes::walk(source, 0, source.size());
    auto visit = [&](const boxes::Found& b) {
        if (b.size > maxIndexBytes) throw claimsTooMuch("index", path);
        count.visit(source, b.payload(), b.end(), 1, Count::none);
    };
    const std::optional<boxes::Found> index = boxes::movieIndex(source, top);
    if (index) visit(*index);
    // libavformat reads every other top-level box as it would inside the
    // index (tracks and sample tables outside any moov included, before it
    // finds there is none); only a second moov it skips.
    for (const boxes::Found& b : top) {
        if (index && b.offset == index->offset) continue;
        if (b.type == fourCC("moof")) visit(b);
        else if (b.type != fourCC("moov")) count.visit(source, b.offset, b.end(), 0, Count::none);
    }
    return count.bytes();
}

int indexReadError(const boxes::Source& source) {
    try {
        const std::optional<boxes::Found> index = boxes::movieIndex(source, boxes::walk(source, 0, source.size()));
        constexpr uint64_t chunk = 1 << 20;
        for (uint64_t at = index ? index->offset : 0; index && at < index->end(); at += chunk)
            source.read(at, std::min(chunk, index->end() - at));
    } catch (const boxes::ReadError& e) {
        return e.error;
    }
    return 0;
}

}  // namespace kolvex::av
