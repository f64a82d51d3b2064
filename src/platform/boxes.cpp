// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/boxes.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/asset.h"

namespace kolvex::boxes {

uint32_t readU32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint32_t(uint8_t(b[at + 3]));
}

void writeU32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (24 - 8 * i) & 0xff);
}

namespace {

uint64_t readU64(std::string_view b, size_t at) { return uint64_t(readU32(b, at)) << 32 | readU32(b, at + 4); }

std::string u32(uint32_t v) {
    std::string s(4, '\0');
    writeU32(s, 0, v);
    return s;
}

std::string u64(uint64_t v) { return u32(uint32_t(v >> 32)) + u32(uint32_t(v)); }

// Bytes before the children of an index container; nullopt for a leaf.
std::optional<size_t> childrenStart(uint32_t type) {
    switch (type) {
        case fourCC("moov"):
        case fourCC("trak"):
        case fourCC("mdia"):
        case fourCC("minf"):
        case fourCC("stbl"): return 0;
        case fourCC("stsd"): return 8;  // version, flags, entry count
        default: return std::nullopt;
    }
}

// Size and header length of the box at the start of `bytes` (which holds
// `available` bytes from there on, possibly more than `bytes` has read).
std::optional<std::pair<uint64_t, size_t>> header(std::string_view bytes, uint64_t available) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t size = readU32(bytes, 0);
    size_t length = 8;
    if (size == 1) {
        if (bytes.size() < 16) return std::nullopt;
        size = readU64(bytes, 8);
        length = 16;
    } else if (size == 0) {
        size = available;  // to the end
    }
    if (size < length || size > available) return std::nullopt;
    return std::pair{size, length};
}

}  // namespace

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

// The box at the start of `bytes` and the bytes it takes there.
std::optional<std::pair<Box, size_t>> parseSized(std::string_view bytes) {
    const auto h = header(bytes, bytes.size());
    if (!h) return std::nullopt;
    const auto [size, length] = *h;
    Box box;
    box.type = readU32(bytes, 4);
    const std::string_view payload = bytes.substr(length, size_t(size) - length);
    const std::optional<size_t> start = childrenStart(box.type);
    if (!start || payload.size() < *start) {
        box.head = payload;
        return std::pair{std::move(box), size_t(size)};
    }
    box.head = payload.substr(0, *start);
    for (size_t at = *start; at < payload.size();) {
        auto c = parseSized(payload.substr(at));
        if (!c) break;
        at += c->second;
        box.children.push_back(std::move(c->first));
    }
    return std::pair{std::move(box), size_t(size)};
}

}  // namespace

std::optional<Box> parse(std::string_view bytes) {
    auto b = parseSized(bytes);
    if (!b) return std::nullopt;
    return std::move(b->first);
}

std::vector<Box> parseAll(std::string_view bytes) {
    std::vector<Box> found;
    for (size_t at = 0; at < bytes.size();) {
        auto b = parseSized(bytes.substr(at));
        if (!b) break;
        at += b->second;
        found.push_back(std::move(b->first));
    }
    return found;
}

std::string serialise(const Box& box) {
    std::string body = box.head;
    for (const Box& c : box.children) body += serialise(c);
    const uint64_t size = body.size() + 8;
    if (size <= UINT32_MAX) return u32(uint32_t(size)) + u32(box.type) + body;
    return u32(1) + u32(box.type) + u64(size + 8) + body;
}

std::vector<std::pair<uint32_t, Extent>> topLevel(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return {};
    const uint64_t end = uint64_t(st.st_size);
    std::vector<std::pair<uint32_t, Extent>> found;
    for (uint64_t at = 0; at + 8 <= end;) {
        char buf[16];
        const ssize_t n = pread(fd, buf, sizeof buf, off_t(at));
        if (n < 8) break;
        const auto h = header(std::string_view(buf, size_t(n)), end - at);
        if (!h) break;
        found.push_back({readU32(std::string_view(buf, 8), 4), Extent{at, h->first}});
        at += h->first;
    }
    return found;
}

std::string readExtent(int fd, Extent e) {
    std::string bytes(size_t(e.size), '\0');
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = pread(fd, bytes.data() + done, bytes.size() - done, off_t(e.offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("short read");
        done += size_t(n);
    }
    return bytes;
}

uint32_t handlerType(const Box& trak) {
    const Box* mdia = trak.child(fourCC("mdia"));
    const Box* hdlr = mdia ? mdia->child(fourCC("hdlr")) : nullptr;
    return hdlr && hdlr->head.size() >= 12 ? readU32(hdlr->head, 8) : 0;
}

uint32_t trackId(const Box& tkhd) {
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
    if (h.head[0] == 0 && h.head.size() >= 16 + gap) {
        if (creation <= UINT32_MAX && modification <= UINT32_MAX) {
            writeU32(h.head, 4, uint32_t(creation));
            writeU32(h.head, 8, uint32_t(modification));
            return;
        }
        const uint32_t duration = readU32(h.head, 12 + gap);
        const uint64_t wide = duration == UINT32_MAX ? UINT64_MAX : duration;  // all ones: unknown
        h.head = std::string(1, '\1') + h.head.substr(1, 3) + u64(creation) + u64(modification) +
                 h.head.substr(12, gap) + u64(wide) + h.head.substr(16 + gap);
        return;
    }
    if (h.head[0] == 1 && h.head.size() >= 20) {
        h.head.replace(4, 8, u64(creation));
        h.head.replace(12, 8, u64(modification));
    }
}

}  // namespace kolvex::boxes
