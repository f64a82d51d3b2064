// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and rewriting the boxes (atoms) of a QuickTime/MP4 file where
// libavformat's own view is not enough: its tag list loses the key space and
// the value type of metadata items, and its muxer cannot write them back.
// Internal to src/platform/.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kolvex::boxes {

// A box with its payload. The path down a movie's index to its sample
// descriptions (moov → trak → mdia → minf → stbl → stsd) has its children
// parsed, and only that path: a trak inside a sample entry or a moov inside
// the moov is a leaf, so no file can nest the parse deeper than six levels.
// `head` is then what precedes the children (stsd's version and entry count).
// Every other box, sample entries included, is a leaf whose payload is all in
// `head`, kept byte for byte.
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
// the path above (from whichever of its boxes `bytes` starts with). A child whose size does not fit its parent
// ends that parent's children: the rest is dropped. nullopt when the box
// itself does not fit.
std::optional<Box> parse(std::string_view bytes);

// The boxes one after another in `bytes` (a leaf's payload), up to the first
// that does not fit.
std::vector<Box> parseAll(std::string_view bytes);

// The box with its header, sizes computed (64-bit when larger than 4 GiB).
std::string serialise(const Box& box);
// The header of a box of `type` whose payload has `payloadSize` bytes.
std::string header(uint32_t type, uint64_t payloadSize);

// Where a top-level box of a file lies: its offset and whole size.
struct Extent {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// An I/O error while reading boxes; `error` is the errno.
struct ReadError : std::runtime_error {
    explicit ReadError(int error);
    int error;
};

// Bytes that boxes are read from: an open file (read with pread, never more
// than asked for) or bytes in memory (a decompressed index, a fuzzer's input).
class Source {
public:
    explicit Source(int fd);  // the file's size when made
    explicit Source(std::string_view bytes);
    uint64_t size() const { return size_; }
    // `n` bytes at `offset`, fewer only at the end; throws ReadError.
    std::string read(uint64_t offset, uint64_t n) const;

private:
    int fd_ = -1;
    std::string_view bytes_;
    uint64_t size_ = 0;
};

// A box as a walk finds it: its type, where it starts, its whole size and
// the length of its header.
struct Found {
    uint32_t type = 0;
    uint64_t offset = 0, size = 0;
    uint32_t headerLength = 8;
    uint64_t payload() const { return offset + headerLength; }
    uint64_t payloadSize() const { return size - headerLength; }
    uint64_t end() const { return offset + size; }
};

// The boxes one after another in [begin, end) of `source`, read the way
// libavformat reads them: a box that runs past `end` is cut to it (and is the
// last), size 0 reaches to `end`, and a size smaller than its header ends the
// walk. Only the headers are read.
std::vector<Found> walk(const Source& source, uint64_t begin, uint64_t end);

// The box that libavformat reads as the movie's index among the top-level
// boxes `top`: the first moov, or a hoov before it whose payload starts with
// mvhd or cmov; without either, the first free or hoov box that starts so.
std::optional<Found> movieIndex(const Source& source, const std::vector<Found>& top);

// The index packed in a compressed movie header (a cmov box: dcom says zlib,
// cmvd holds the unpacked size and the packed bytes), unpacked as libavformat
// unpacks it: the boxes it holds, normally one moov. nullopt when it is not
// zlib or does not unpack; throws ReadError, and std::length_error when the
// stated size is above `limit` bytes.
std::optional<std::string> unpackIndex(const Source& source, const Found& cmov, uint64_t limit);

// The top-level boxes of the open file `fd` in order, found by walking their
// headers (the media data is never read); see walk.
std::vector<std::pair<uint32_t, Extent>> topLevel(int fd);

// The bytes of `extent` in `fd`; throws ReadError on an I/O error and
// std::runtime_error on a short read.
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
// `value` as four big-endian bytes.
std::string u32(uint32_t value);

}  // namespace kolvex::boxes
