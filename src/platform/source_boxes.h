// SPDX-License-Identifier: GPL-3.0-or-later
// What a written movie's index takes from the source's own boxes: the movie
// header's times, the metadata boxes, and the boxes that describe each
// track's samples. Read from the same index that libavformat reads, and only
// the boxes needed. Internal to src/platform/.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/boxes.h"

namespace kolvex::boxes {

// The boxes of a source track that describe its samples.
struct TrackBoxes {
    uint32_t id = 0;  // track ID
    uint32_t handler = 0;
    std::optional<Box> hdlr, mediaHeader, stsd, tref;
};

struct SourceBoxes {
    std::optional<Box> mvhd;
    // The movie's user data, metadata and its own 'uuid' boxes (Sony's USMT,
    // XMP), in that order, copied byte for byte: where they lie in the file,
    // or in `unpacked` when the index was compressed. Never held in memory
    // from the file, however large.
    std::vector<Found> metadata;
    std::string unpacked;
    std::vector<TrackBoxes> tracks;  // in the order of the tracks, which is libavformat's stream order
};

// The source boxes of the movie in `source` (the file); what cannot be read
// is left out, and so are the 'uuid' boxes whose user type (their first 16
// bytes) is `leftOutUuid`. Throws ReadError.
SourceBoxes readSourceBoxes(const Source& source, std::string_view leftOutUuid = {});

// The metadata boxes in order, handed to `write` in pieces of at most 1 MiB.
// Throws ReadError, and std::runtime_error when the file has become shorter.
void copyMetadata(const SourceBoxes& boxes, const Source& source, const std::function<void(std::string_view)>& write);

// Their bytes in all, as copyMetadata writes them (each with a header of its own).
uint64_t metadataSize(const SourceBoxes& boxes);

// A track's media header (vmhd, smhd, gmhd, nmhd, sthd, hmhd).
bool isMediaHeader(uint32_t type);

}  // namespace kolvex::boxes
