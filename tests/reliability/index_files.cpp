// SPDX-License-Identifier: GPL-3.0-or-later
#include "index_files.h"

#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "media.h"
#include "platform/boxes.h"

namespace kolvex::test {

using boxes::readU32;
using boxes::u32;
using boxes::writeU32;

// Builds malformed or unusual movies by editing the bytes of a real one held in a string. Each
// edit finds its boxes by path, makes the new bytes with the size-and-type wrapper below, and
// splices them in while the 32-bit sizes of the boxes around them grow to match. Box positions are
// plain offsets into the string, so they must be looked up again after an edit that moves or grows
// them. Edits that look for a moov have to come before the one that renames it.
std::string box(const std::string& type, const std::string& payload) {
    return u32(uint32_t(payload.size() + 8)) + type + payload;
}

namespace {

// `inserted` put at `at`, each of `enclosing` (32-bit sizes) grown to hold it.
std::string insert(std::string m, const std::vector<Box>& enclosing, size_t at, const std::string& inserted) {
    // The offsets describe `m` before the insertion, so each enclosing box must start before `at`.
    // File offsets stored inside the movie are not adjusted.
    for (const Box& b : enclosing) writeU32(m, b.offset, readU32(m, b.offset) + uint32_t(inserted.size()));
    m.insert(at, inserted);
    return m;
}

// The box at `path` inside `outer`.
Box inside(const std::string& m, const Box& outer, const std::string& path) {
    // The path matches boxes of every track, so the range check keeps the search to this one.
    for (const Box& b : findBoxes(m, path))
        if (b.offset > outer.offset && b.offset < outer.offset + outer.size) return b;
    throw std::runtime_error("no " + path + " in the track");
}

Box moovOf(const std::string& m) {
    const std::vector<Box> moov = findBoxes(m, "moov");
    if (moov.empty()) throw std::runtime_error("no moov");
    return moov.front();
}

}  // namespace

std::string withNestedSampleEntry(std::string m, int depth) {
    std::string nested;
    // Built from the innermost, empty box outwards, 8 bytes a level: depth 3 gives 24 bytes.
    for (int i = 0; i < depth; ++i) nested = box("trak", nested);
    // A visual sample entry's fixed part: reserved, data reference 1, 70 bytes of fields.
    const std::string entry = box("trak", std::string(6, '\0') + "\0\1" + std::string(70, '\0') + nested);
    const Box trak = firstVideoTrak(m).value();
    const std::string p = "moov/trak/mdia";
    const Box mdia = inside(m, trak, p), minf = inside(m, trak, p + "/minf"), stbl = inside(m, trak, p + "/minf/stbl"),
              stsd = inside(m, trak, p + "/minf/stbl/stsd");
    // The entry count follows 4 bytes of version and flags. Without the increment a reader would
    // stop before the added entry.
    writeU32(m, stsd.body() + 4, readU32(m, stsd.body() + 4) + 1);
    return insert(m, {moovOf(m), trak, mdia, minf, stbl, stsd}, stsd.offset + stsd.size, entry);
}

std::string withNestedMoov(std::string m, int depth) {
    std::string nested;
    for (int i = 0; i < depth; ++i) nested = box("moov", nested);
    const Box moov = moovOf(m);
    return insert(m, {moov}, moov.offset + moov.size, nested);
}

std::string withIndexIn(std::string m, const std::string& type) {
    // Skips the 4-byte size. `type` must have four characters, or everything after it shifts.
    m.replace(moovOf(m).offset + 4, 4, type);
    return m;
}

std::string withCompressedIndex(std::string m) {
    const Box moov = moovOf(m);
    const std::string index = m.substr(moov.offset, moov.size);
    uLongf packedSize = compressBound(uLong(index.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(index.data()),
                 uLong(index.size())) != Z_OK)
        throw std::runtime_error("compress failed");
    // compressBound gave the worst case; compress has since set packedSize to the bytes really
    // written.
    packed.resize(packedSize);
    const std::string cmov = box("cmov", box("dcom", "zlib") + box("cmvd", u32(uint32_t(index.size())) + packed));
    return m.replace(moov.offset, moov.size, box("moov", cmov));
}

std::string withEditBomb(std::string m, int tracks, int edits) {
    // Version 0 movie header: the duration after creation, modification and time scale.
    const uint32_t duration = readU32(m, findBoxes(m, "moov/mvhd").front().body() + 16);
    std::string list = u32(0) + u32(uint32_t(edits));
    // Each edit takes 12 bytes, so 25,000 of them make a list of 300,008 bytes with its 8-byte
    // head.
    for (int i = 0; i < edits; ++i) list += u32(duration) + u32(0) + u32(0x10000);  // media time 0, rate 1
    const std::string edts = box("edts", box("elst", list));
    Box trak = firstVideoTrak(m).value();
    const Box tkhd = inside(m, trak, "moov/trak/tkhd");
    m = insert(m, {moovOf(m), trak}, tkhd.offset + tkhd.size, edts);
    // The insertion made the track larger, and the old size would cut the copy short.
    trak = firstVideoTrak(m).value();
    const std::string copy = m.substr(trak.offset, trak.size);
    const Box moov = moovOf(m);
    std::string copies;
    // Starts at 1 because the original counts: 6 tracks need 5 copies.
    for (int i = 1; i < tracks; ++i) copies += copy;
    return insert(m, {moov}, moov.offset + moov.size, copies);
}

std::string withKeysClaim(std::string m, uint32_t count) {
    const std::string hdlr = box("hdlr", u32(0) + u32(0) + "mdta" + std::string(12, '\0') + std::string(1, '\0'));
    // Only one key is stored, whatever `count` says.
    const std::string keys = box("keys", u32(0) + u32(count) + box("mdta", "com.apple.quicktime.model"));
    const Box moov = moovOf(m);
    return insert(m, {moov}, moov.offset + moov.size, box("meta", u32(0) + hdlr + keys));
}

std::string withUserData(std::string m, const std::string& item) {
    const Box moov = moovOf(m);
    const std::vector<Box> udta = findBoxes(m, "moov/udta");
    if (udta.empty()) return insert(m, {moov}, moov.offset + moov.size, box("udta", item));
    return insert(m, {moov, udta.front()}, udta.front().offset + udta.front().size, item);
}

std::string withDecoyIndex(std::string m, const std::string& item) {
    const std::string mvhd = m.substr(findBoxes(m, "moov/mvhd").front().offset, findBoxes(m, "moov/mvhd").front().size);
    // Appended at the end, so no existing offset moves and moovOf still finds the real index
    // first.
    return m + box("moov", mvhd + box("udta", item));
}

}  // namespace kolvex::test
