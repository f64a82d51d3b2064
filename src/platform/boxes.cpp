// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/boxes.h"

#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/asset.h"

namespace kolvex::boxes {

// Turns box bytes into Box trees and back, and finds boxes in a file or in memory without loading
// their payloads. In memory, parse and parseAll go through parseSized, which reads a header, asks
// childrenStart whether the box lies on the index path and recurses only there; serialise is the
// way back and computes sizes afresh. For files, walk reads headers through a Source, and its
// Found records feed movieIndex, unpackIndex and topLevel, whose extents readExtent loads. readU32
// and writeU32 index without a bounds check, so a caller must establish the length first.
uint32_t readU32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

// Overwrites four bytes in place, highest first, so `b` must already reach at + 4: 0x01020304 is
// stored as 01 02 03 04.
void writeU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i) & 0xff);
}

std::string u32(uint32_t v) {
    std::string s(4, '\0');
    writeU32(s, 0, v);
    return s;
}

namespace {

uint64_t readU64(std::string_view b, size_t at) { return uint64_t(readU32(b, at)) << 32 | readU32(b, at + 4); }

std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }

// The box of the index path that `parent` holds; 0 after the last.
uint32_t nextOnPath(uint32_t parent) {
    // Each type has at most one successor, which is what bounds the recursion in parseSized. stsd
    // falls to the default, so the sample entries in it stay leaves.
    switch (parent) {
        case fourCC("moov"): return fourCC("trak");
        case fourCC("trak"): return fourCC("mdia");
        case fourCC("mdia"): return fourCC("minf");
        case fourCC("minf"): return fourCC("stbl");
        case fourCC("stbl"): return fourCC("stsd");
        default: return 0;
    }
}

// Bytes before the children of a box of the index path inside `parent` (0:
// at the top, where the path may start anywhere); nullopt for a leaf.
std::optional<size_t> childrenStart(uint32_t parent, uint32_t type) {
    // stsd has to be named because nextOnPath gives 0 for it, as for a leaf. Inside a parent only
    // the exact successor counts: a trak in moov is opened, a moov in moov is not.
    const bool onPath = parent == 0 ? type == fourCC("moov") || type == fourCC("stsd") || nextOnPath(type) != 0
                                    : nextOnPath(parent) == type;
    if (!onPath) return std::nullopt;
    return type == fourCC("stsd") ? 8 : 0;  // stsd: version, flags, entry count
}

// Size and header length of the box at the start of `bytes` (which holds
// `available` bytes from there on, possibly more than `bytes` has read).
std::optional<std::pair<uint64_t, size_t>> header(std::string_view bytes, uint64_t available) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t size = readU32(bytes, 0);
    size_t length = 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, making the header 16
    // bytes long.
    if (size == 1) {
        if (bytes.size() < 16) return std::nullopt;
        size = readU64(bytes, 8);
        length = 16;
    } else if (size == 0) {
        size = available;  // to the end
    }
    // Refusing a size below the header length keeps the payload subtraction in parseSized from
    // wrapping, and makes sure its loops move on: a stated size of 5 would otherwise do neither.
    if (size < length || size > available) return std::nullopt;
    return std::pair{size, length};
}

}  // namespace

// The first match in file order. The pointer leads into `children`, so adding or removing boxes
// there can leave it dangling.
Box* Box::child(uint32_t t) {
    for (Box& c : children)
        if (c.type == t) return &c;
    return nullptr;
}

const Box* Box::child(uint32_t t) const { return const_cast<Box*>(this)->child(t); }

std::vector<Box*> Box::childrenOf(uint32_t t) {
    std::vector<Box*> r;
    for (Box& c : children)
        if (c.type == t) r.push_back(&c);
    return r;
}

std::vector<const Box*> Box::childrenOf(uint32_t t) const {
    std::vector<const Box*> r;
    for (const Box& c : children)
        if (c.type == t) r.push_back(&c);
    return r;
}

namespace {

// The box at the start of `bytes` and the bytes it takes there, inside a box
// of type `parent` (0: at the top).
std::optional<std::pair<Box, size_t>> parseSized(std::string_view bytes, uint32_t parent) {
    const auto h = header(bytes, bytes.size());
    if (!h) return std::nullopt;
    const auto [size, length] = *h;
    Box box;
    box.type = readU32(bytes, 4);
    const std::string_view payload = bytes.substr(length, size_t(size) - length);
    const std::optional<size_t> start = childrenStart(parent, box.type);
    // An stsd too short for its 8 bytes of version and count is kept whole as a leaf, so no byte
    // of it is lost.
    if (!start || payload.size() < *start) {
        box.head = payload;
        return std::pair{std::move(box), size_t(size)};
    }
    box.head = payload.substr(0, *start);
    for (size_t at = *start; at < payload.size();) {
        auto c = parseSized(payload.substr(at), box.type);
        if (!c) break;
        // The step is the child's whole size, header included, hence at least 8 bytes.
        at += c->second;
        box.children.push_back(std::move(c->first));
    }
    return std::pair{std::move(box), size_t(size)};
}

}  // namespace

std::optional<Box> parse(std::string_view bytes) {
    auto b = parseSized(bytes, 0);
    if (!b) return std::nullopt;
    return std::move(b->first);
}

std::vector<Box> parseAll(std::string_view bytes) {
    std::vector<Box> found;
    for (size_t at = 0; at < bytes.size();) {
        // Parent 0 means that a box of the index path met here has its children parsed too, while
        // other types come back as leaves.
        auto b = parseSized(bytes.substr(at), 0);
        if (!b) break;
        at += b->second;
        found.push_back(std::move(b->first));
    }
    return found;
}

std::string header(uint32_t type, uint64_t payloadSize) {
    // The long form is chosen by the total, not the payload. A payload of 4294967287 bytes makes
    // 4294967295 and still fits; one byte more needs the 16-byte header, whose stored size is then
    // 4294967304.
    const uint64_t size = payloadSize + 8;
    if (size <= UINT32_MAX) return u32(uint32_t(size)) + u32(type);
    return u32(1) + u32(type) + u64(size + 8);
}

std::string serialise(const Box& box) {
    // Children are serialised before the header is made, so a change in length deep in the tree
    // reaches every enclosing size.
    std::string body = box.head;
    for (const Box& c : box.children) body += serialise(c);
    return header(box.type, body.size()) + body;
}

ReadError::ReadError(int e) : std::runtime_error(std::strerror(e)), error(e) {}

// The descriptor is borrowed: it is not closed here and must stay open while the Source is used.
// If fstat fails, the size stays 0 and every read comes back empty.
Source::Source(int fd) : fd_(fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) size_ = uint64_t(st.st_size);
}

// Keeps a view, so the bytes must outlive the Source. fd_ stays -1, which is how read knows to
// take from memory.
Source::Source(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}

std::string Source::read(uint64_t offset, uint64_t n) const {
    if (offset >= size_) return {};
    // Subtracting is sound because offset is below size_ here, whereas offset + n could overflow.
    n = std::min(n, size_ - offset);
    if (fd_ < 0) return std::string(bytes_.substr(size_t(offset), size_t(n)));
    std::string bytes(size_t(n), '\0');
    size_t done = 0;
    // pread may deliver less than asked, so it is repeated from where it stopped. Zero means the
    // file now ends earlier than when its size was taken, and the result is shortened to what
    // arrived.
    while (done < bytes.size()) {
        const ssize_t got = pread(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw ReadError(errno);
        if (got == 0) break;
        done += size_t(got);
    }
    bytes.resize(done);
    return bytes;
}

std::vector<Found> walk(const Source& source, uint64_t begin, uint64_t end) {
    end = std::min(end, source.size());
    std::vector<Found> found;
    for (uint64_t at = begin; at < end && end - at >= 8;) {
        // 16 bytes cover the long header; near the end fewer may come, and 8 are enough for a
        // short one.
        const std::string h = source.read(at, std::min<uint64_t>(16, end - at));
        if (h.size() < 8) break;
        uint64_t size = readU32(h, 0);
        uint32_t length = 8;
        if (size == 1) {
            if (h.size() < 16) break;
            size = readU64(h, 8);
            length = 16;
        } else if (size == 0) {
            size = end - at;  // to the end
        }
        if (size < length) break;
        // Compared by subtraction, since a 64-bit size could overflow at + size. With at 100, end
        // 1000 and a size of 5000, the box is recorded with 900 bytes and ends the walk.
        const bool cut = size > end - at;
        found.push_back({readU32(h, 4), at, cut ? end - at : size, length});
        if (cut) break;
        at += size;
    }
    return found;
}

std::optional<Found> movieIndex(const Source& source, const std::vector<Found>& top) {
    auto startsAsIndex = [&](const Found& b) {
        if (b.payloadSize() < 8) return false;
        // Skips the inner box's four size bytes to read its type.
        const std::string type = source.read(b.payload() + 4, 4);
        return type == "mvhd" || type == "cmov";
    };
    // A moov is accepted by type alone; a hoov must also show an index inside.
    for (const Found& b : top)
        if (b.type == fourCC("moov") || (b.type == fourCC("hoov") && startsAsIndex(b))) return b;
    // libavformat looks into free space only on a second pass, after finding no index.
    for (const Found& b : top)
        if ((b.type == fourCC("free") || b.type == fourCC("hoov")) && startsAsIndex(b)) return b;
    return std::nullopt;
}

std::optional<std::string> unpackIndex(const Source& source, const Found& cmov, uint64_t limit) {
    // Laid out at fixed places, as libavformat reads it: dcom's size and type,
    // the method, cmvd's size and type, the unpacked size, the packed bytes.
    if (cmov.payloadSize() < 24) return std::nullopt;
    const std::string head = source.read(cmov.payload(), 24);
    // The first comparison covers two fields at once, dcom's type at 4 and the method at 8. cmvd's
    // type is at 16 and the unpacked size at 20.
    if ( head.substr(4, 8) != "dcomzlib" || head.substr(16, 4) != "cmvd") return std::nullopt;
    uLongf unpacked = readU32(head, 20);
    // Checked before the buffer is allocated, because the size is whatever the file states.
    if (unpacked > limit) throw std::length_error("compressed index too large");
    const std::string packed = source.read(cmov.payload() + 24, cmov.payloadSize() - 24);
    std::string bytes(size_t(unpacked), '\0');
    // `unpacked` goes in as the buffer's capacity and comes out as the length produced, which may
    // be smaller; hence the resize afterwards.
    if (uncompress(reinterpret_cast<Bytef*>(bytes.data()), &unpacked, reinterpret_cast<const Bytef*>(packed.data()),
                   uLong(packed.size())) != Z_OK)
        return std::nullopt;
    bytes.resize(size_t(unpacked));
    return bytes;
}

std::vector<std::pair<uint32_t, Extent>> topLevel(int fd) {
    std::vector<std::pair<uint32_t, Extent>> found;
    const Source source(fd);
    for (const Found& b : walk(source, 0, source.size())) found.push_back({b.type, Extent{b.offset, b.size}});
    return found;
}

std::string readExtent(int fd, Extent e) {
    std::string bytes = Source(fd).read(e.offset, e.size);
    // Source::read returns fewer bytes at the end of the file instead of throwing, so the lengths
    // are compared here.
    if (bytes.size() != e.size) throw std::runtime_error("short read");
    return bytes;
}

uint32_t handlerType(const Box& trak) {
    const Box* mdia = trak.child(fourCC("mdia"));
    const Box* hdlr = mdia ? mdia->child(fourCC("hdlr")) : nullptr;
    // The handler type follows version and flags and one more 4-byte field, so 12 bytes must be
    // present.
    return hdlr && hdlr->head.size() >= 12 ? readU32(hdlr->head, 8) : 0;
}

uint32_t trackId(const Box& tkhd) {
    // The ID follows version and flags (4 bytes) and two times: 4 + 2 × 4 = 12 in version 0, 4 + 2
    // × 8 = 20 in version 1.
    const size_t at = !tkhd.head.empty() && tkhd.head[0] == 1 ? 20 : 12;
    return tkhd.head.size() >= at + 4 ? readU32(tkhd.head, at) : 0;
}

// Headers laid out as version, flags, creation, modification, then `gap`
// bytes (time scale, or track id and a reserved word) and the duration.
namespace {
size_t gapOf(uint32_t type) { return type == fourCC("tkhd") ? 8 : 4; }
}  // namespace

std::optional<std::pair<uint64_t, uint64_t>> times(const Box& h) {
    if (h.head.size() < 4) return std::nullopt;
    if (h.head[0] == 0 && h.head.size() >= 12) return std::pair<uint64_t, uint64_t>{readU32(h.head, 4), readU32(h.head, 8)};
    if (h.head[0] == 1 && h.head.size() >= 20) return std::pair{readU64(h.head, 4), readU64(h.head, 12)};
    return std::nullopt;
}

void setTimes(Box& h, uint64_t creation, uint64_t modification) {
    if (h.head.size() < 4) return;
    const size_t gap = gapOf(h.type);
    // 16 + gap reaches the end of the 32-bit duration, which widening has to read. A shorter
    // header, or one of another version, is left unchanged.
    if (h.head[0] == 0 && h.head.size() >= 16 + gap) {
        if (creation <= UINT32_MAX && modification <= UINT32_MAX) {
            writeU32(h.head, 4, uint32_t(creation));
            writeU32(h.head, 8, uint32_t(modification));
            return;
        }
        // The duration lies at 20 in a tkhd and at 16 in the other headers.
        const uint32_t duration = readU32(h.head, 12 + gap);
        const uint64_t wide = duration == UINT32_MAX ? UINT64_MAX : duration;  // all ones: unknown
        // Only the version byte changes, the three flag bytes are kept. Both times and the
        // duration grow by 4 bytes each, so the header becomes 12 bytes longer, which serialise
        // takes into account.
        h.head = std::string(1, '\1') + h.head.substr(1, 3) + u64(creation) + u64(modification) +
                 h.head.substr(12, gap) + u64(wide) + h.head.substr(16 + gap);
        return;
    }
    if (h.head[0] == 1 && h.head.size() >= 20) {
        // Version 1 already has 8-byte fields, so the length stays the same.
        h.head.replace(4, 8, u64(creation));
        h.head.replace(12, 8, u64(modification));
    }
}

}  // namespace kolvex::boxes
