// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/source_boxes.h"

#include <algorithm>
#include <stdexcept>

#include "platform/asset.h"

namespace kolvex::boxes {

namespace {

// The index of a real movie is far smaller than the movie; a larger one is not read.
constexpr uint64_t maxIndex = uint64_t(1) << 30;
// Handed to unpackIndex as the most it may produce: the size of a compressed index says little
// about its unpacked size, so maxIndex cannot bound that.
constexpr uint64_t maxUnpacked = uint64_t(256) << 20;
// A box that describes a track (a header, a handler, a sample description)
// holds bytes, not megabytes; a larger one is left out.
constexpr uint64_t maxDescription = uint64_t(16) << 20;

// The size is checked before the read, so a huge box costs no memory; its field then stays empty
// as if the box were absent.
std::optional<Box> readBox(const Source& s, const Found& b) {
    if (b.size > maxDescription) return std::nullopt;
    return parse(s.read(b.offset, b.size));
}

std::optional<Found> first(const std::vector<Found>& boxes, uint32_t type) {
    for (const Found& b : boxes)
        if (b.type == type) return b;
    return std::nullopt;
}

// A missing parent gives an empty list, so trackOf can go down mdia, minf and stbl without testing
// each level.
std::vector<Found> childrenOf(const Source& s, const std::optional<Found>& b) {
    return b ? walk(s, b->payload(), b->end()) : std::vector<Found>{};
}

// Whatever is missing stays empty, but the track is still returned: dropping it would shift the
// later ones against the stream order.
TrackBoxes trackOf(const Source& s, const Found& trak) {
    TrackBoxes t;
    const std::vector<Found> inTrak = walk(s, trak.payload(), trak.end());
    if (const auto tkhd = first(inTrak, fourCC("tkhd")))
        if (const auto b = readBox(s, *tkhd)) t.id = trackId(*b);
    if (const auto tref = first(inTrak, fourCC("tref"))) t.tref = readBox(s, *tref);
    const std::vector<Found> inMdia = childrenOf(s, first(inTrak, fourCC("mdia")));
    if (const auto hdlr = first(inMdia, fourCC("hdlr"))) {
        t.hdlr = readBox(s, *hdlr);
        // The handler type is bytes 8 to 11, after four bytes of version and flags and four more,
        // hence at least 12 bytes.
        if (t.hdlr && t.hdlr->head.size() >= 12) t.handler = readU32(t.hdlr->head, 8);
    }
    const std::vector<Found> inMinf = childrenOf(s, first(inMdia, fourCC("minf")));
    for (const Found& b : inMinf)
        if (isMediaHeader(b.type)) t.mediaHeader = readBox(s, b);
    const std::vector<Found> inStbl = childrenOf(s, first(inMinf, fourCC("stbl")));
    if (const auto stsd = first(inStbl, fourCC("stsd"))) t.stsd = readBox(s, *stsd);
    return t;
}

}  // namespace

bool isMediaHeader(uint32_t type) {
    switch (type) {
        case fourCC("vmhd"):
        case fourCC("smhd"):
        case fourCC("gmhd"):
        case fourCC("nmhd"):
        case fourCC("sthd"):
        case fourCC("hmhd"): return true;
        default: return false;
    }
}

SourceBoxes readSourceBoxes(const Source& file, std::string_view leftOutUuid) {
    SourceBoxes found;
    const std::optional<Found> index = movieIndex(file, walk(file, 0, file.size()));
    // Without a usable index the result is empty, which copyMetadata and metadataSize treat as
    // nothing to write.
    if (!index || index->size > maxIndex) return found;
    std::vector<Found> children = walk(file, index->payload(), index->end());
    std::optional<Source> unpackedSource;
    // A compressed index holds the moov whose boxes count.
    if (const auto cmov = first(children, fourCC("cmov"))) {
        try {
            std::optional<std::string> unpacked = unpackIndex(file, *cmov, maxUnpacked);
            if (!unpacked) return found;
            // Filled only once unpacking has succeeded: copyMetadata takes a non-empty `unpacked`
            // to mean that the metadata offsets count from its start, not the file's.
            found.unpacked = std::move(*unpacked);
        } catch (const std::length_error&) {
            // Only a length_error ends in an empty result here; a ReadError goes on to the caller.
            return found;
        }
        unpackedSource.emplace(found.unpacked);
        children = childrenOf(*unpackedSource, first(walk(*unpackedSource, 0, unpackedSource->size()), fourCC("moov")));
    }
    const Source& s = unpackedSource ? *unpackedSource : file;
    if (const auto mvhd = first(children, fourCC("mvhd"))) found.mvhd = readBox(s, *mvhd);
    // At most one udta and one meta are taken, udta first even when the file has them the other
    // way round.
    for (uint32_t type : {fourCC("udta"), fourCC("meta")})
        if (const auto b = first(children, type)) found.metadata.push_back(*b);
    for (const Found& b : children)
        if (b.type == fourCC("uuid") && (leftOutUuid.empty() || s.read(b.payload(), 16) != leftOutUuid))
            found.metadata.push_back(b);
    for (const Found& b : children)
        if (b.type == fourCC("trak")) found.tracks.push_back(trackOf(s, b));
    return found;
}

void copyMetadata(const SourceBoxes& boxes, const Source& file, const std::function<void(std::string_view)>& write) {
    const Source unpacked(boxes.unpacked);
    const Source& s = boxes.unpacked.empty() ? file : unpacked;
    constexpr uint64_t piece = 1 << 20;
    // A fresh header: a box cut short by the end of the file says so in its size.
    for (const Found& b : boxes.metadata) {
        write(header(b.type, b.payloadSize()));
        for (uint64_t at = b.payload(); at < b.end(); at += piece) {
            const uint64_t n = std::min(piece, b.end() - at);
            const std::string bytes = s.read(at, n);
            // The header already written promises the full payload, so a short piece would
            // misplace everything after it. A payload of 2.5 MiB comes in pieces of 1, 1 and 0.5
            // MiB.
            if (bytes.size() != n) throw std::runtime_error("short read");
            write(bytes);
        }
    }
}

// Builds the same headers as copyMetadata, so the two agree whatever length a header takes:
// payloads of 100 and 24 bytes with 8-byte headers make 108 + 32 = 140.
uint64_t metadataSize(const SourceBoxes& boxes) {
    uint64_t size = 0;
    for (const Found& b : boxes.metadata) size += header(b.type, b.payloadSize()).size() + b.payloadSize();
    return size;
}

}  // namespace kolvex::boxes
