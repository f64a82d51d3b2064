// SPDX-License-Identifier: GPL-3.0-or-later
// Movies whose index is built to break its reader, made from a real clip box
// by box: nesting without end, indexes hidden where libavformat still reads
// them, edit lists and keys that multiply what it builds, a decoy index.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex::test {

std::string box(const std::string& type, const std::string& payload);

// A second sample entry of type trak in the first video track, holding
// `depth` trak headers each inside the one before.
std::string withNestedSampleEntry(std::string movie, int depth);
// A moov at the end of the moov, `depth` moovs deep.
std::string withNestedMoov(std::string movie, int depth);
// The (first) moov renamed: libavformat reads a hoov that starts with mvhd as the index.
std::string withIndexIn(std::string movie, const std::string& type);
// The moov replaced by a compressed movie header (cmov, zlib) holding it.
std::string withCompressedIndex(std::string movie);
// The first video track given an edit list of `edits` edits, each over the
// whole track, then repeated until the movie has `tracks` such tracks.
std::string withEditBomb(std::string movie, int tracks, int edits);
// A meta box at the end of the moov whose keys table claims `count` keys.
std::string withKeysClaim(std::string movie, uint32_t count);
// `item` (a whole box) added to the movie's user data (made when missing).
std::string withUserData(std::string movie, const std::string& item);
// A second, later top-level moov that libavformat skips: a movie header and
// user data with `item` only.
std::string withDecoyIndex(std::string movie, const std::string& item);

}  // namespace kolvex::test
