// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and rewriting the boxes (atoms) of a QuickTime/MP4 file where
// libavformat's own view is not enough: its tag list loses the key space and
// the value type of metadata items, and its muxer cannot write them back.
// Internal to src/platform/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::boxes {

// A box with its payload. Containers of a movie's index (moov, trak, mdia,
// minf, stbl, stsd) have their children parsed; `head` is then what precedes
// the children (stsd's version and entry count). Every other box is a leaf
// whose payload is all in `head`, kept byte for byte.
struct Box {
    uint32_t type = 0;
    std::string head;
    std::vector<Box> children;

    Box* child(uint32_t type);
    const Box* child(uint32_t type) const;
    std::vector<Box*> childrenOf(uint32_t type);
    std::vector<const Box*> childrenOf(uint32_t type) const;
};

// Parses one box (header included) from the start of `bytes`, children down
// through the index containers. A child whose size does not fit its parent
// ends that parent's children: the rest is dropped. nullopt when the box
// itself does not fit.
std::optional<Box> parse(std::string_view bytes);

// The boxes one after another in `bytes` (a leaf's payload), up to the first
// that does not fit.
std::vector<Box> parseAll(std::string_view bytes);

// The box with its header, sizes computed (64-bit when larger than 4 GiB).
std::string serialise(const Box& box);

// Where a top-level box of a file lies: its offset and whole size.
struct Extent {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The top-level boxes of the open file `fd` in order, found by walking their
// headers (the media data is never read). A box whose size runs past the end
// of the file ends the list.
std::vector<std::pair<uint32_t, Extent>> topLevel(int fd);

// The bytes of `extent` in `fd`; throws std::runtime_error on a short read.
std::string readExtent(int fd, Extent extent);

// The handler type of a track (trak/mdia/hdlr), e.g. 'vide', 'soun', 'tmcd';
// 0 when there is none.
uint32_t handlerType(const Box& trak);

// The track ID in a track header (tkhd); 0 when it has none.
uint32_t trackId(const Box& tkhd);

// The creation and modification times of a movie, track or media header
// (mvhd, tkhd, mdhd), in seconds since 1904; setTimes widens a version 0
// header to version 1 when a value needs 64 bits.
std::optional<std::pair<uint64_t, uint64_t>> times(const Box& header);
void setTimes(Box& header, uint64_t creation, uint64_t modification);

uint32_t readU32(std::string_view bytes, size_t at);
void writeU32(std::string& bytes, size_t at, uint32_t value);

}  // namespace kolvex::boxes
