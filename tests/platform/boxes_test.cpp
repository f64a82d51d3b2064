// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing QuickTime/MP4 boxes: what comes back out is what went
// in, and damaged sizes end the parse without reading past the bytes.
#include "platform/asset.h"
#include "platform/boxes.h"
#include "support.h"

namespace kolvex {
namespace {

std::string u32(uint32_t v) {
    std::string s(4, '\0');
    boxes::writeU32(s, 0, v);
    return s;
}

std::string box(const char (&type)[5], const std::string& payload) {
    return u32(uint32_t(payload.size() + 8)) + type + payload;
}

// A movie index with a user-data item, a metadata box and one track down to
// its sample description with one entry.
std::string movieIndex() {
    const std::string entry = box("tmcd", std::string(6, '\0') + u32(1).substr(2) + "entry bytes");
    const std::string stsd = box("stsd", u32(0) + u32(1) + entry);
    const std::string trak = box("trak", box("tkhd", std::string(84, '\1')) +
                                             box("mdia", box("hdlr", u32(0) + "mhlr" + "tmcd" + std::string(12, '\0')) +
                                                             box("minf", box("stbl", stsd))));
    return box("moov", box("mvhd", std::string(100, '\2')) + trak +
                           box("udta", box("FIRM", "HD5.02") + box("\xa9xyz", "+48.85+002.29/")) +
                           box("meta", box("hdlr", std::string(25, '\3'))));
}

TEST(Boxes, ParseThenSerialiseGivesTheSameBytes) {
    const std::string bytes = movieIndex();
    const std::optional<boxes::Box> moov = boxes::parse(bytes);
    ASSERT_TRUE(moov);
    EXPECT_EQ(boxes::serialise(*moov), bytes);
    // The index containers are parsed, user data and metadata kept whole.
    const boxes::Box* trak = moov->child(fourCC("trak"));
    ASSERT_TRUE(trak);
    EXPECT_EQ(boxes::handlerType(*trak), fourCC("tmcd"));
    const boxes::Box* stsd = trak->child(fourCC("mdia"))->child(fourCC("minf"))->child(fourCC("stbl"))->child(fourCC("stsd"));
    ASSERT_TRUE(stsd);
    ASSERT_EQ(stsd->children.size(), 1u);
    EXPECT_EQ(stsd->children[0].type, fourCC("tmcd"));
    EXPECT_TRUE(moov->child(fourCC("udta"))->children.empty());
    EXPECT_EQ(boxes::parseAll(moov->child(fourCC("udta"))->head).size(), 2u);
}

TEST(Boxes, HeaderForms) {
    // 64-bit size, and size 0 ("to the end"): the same box as the plain form.
    const std::string plain = box("free", "abc");
    const std::string wide = u32(1) + "free" + u32(0) + u32(8 + 8 + 3) + "abc";
    const std::string toEnd = u32(0) + "free" + "abc";
    for (const std::string& form : {plain, wide, toEnd}) {
        const std::optional<boxes::Box> b = boxes::parse(form);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->head, "abc");
        EXPECT_EQ(boxes::serialise(*b), plain);
    }
}

TEST(Boxes, DamagedSizesEndTheParse) {
    const std::string good = box("mvhd", "x");
    struct Case {
        const char* what;
        std::string bytes;
        bool parses;
        size_t children;  // of the moov, when it parses
    };
    for (const Case& c : {
             Case{"shorter than a header", std::string("\0\0\0", 3), false, 0},
             Case{"size below 8", u32(4) + "moov", false, 0},
             Case{"size past the end", u32(100) + "moov" + good, false, 0},
             Case{"64-bit size past the end", u32(1) + "moov" + u32(1) + u32(0), false, 0},
             Case{"a child past its parent", box("moov", good + u32(50) + "trak" + "short"), true, 1},
             Case{"a child of size 0 takes the rest", box("moov", good + u32(0) + "trak" + box("tkhd", "")), true, 2},
             Case{"trailing bytes", box("moov", good + std::string(3, '\0')), true, 1},
         }) {
        SCOPED_TRACE(c.what);
        const std::optional<boxes::Box> b = boxes::parse(c.bytes);
        ASSERT_EQ(bool(b), c.parses);
        if (b) {
            EXPECT_EQ(b->children.size(), c.children);
        }
    }
    EXPECT_TRUE(boxes::parseAll(good + u32(3) + "junk").size() == 1);
}

TEST(Boxes, TimesOfAHeaderWidenWhenTheyNeed64Bits) {
    // mvhd version 0: creation, modification, time scale 600, duration 1200.
    boxes::Box mvhd{fourCC("mvhd"), u32(0) + u32(10) + u32(20) + u32(600) + u32(1200) + "rest", {}};
    EXPECT_EQ(boxes::times(mvhd), (std::pair<uint64_t, uint64_t>{10, 20}));
    boxes::setTimes(mvhd, 30, 40);
    EXPECT_EQ(mvhd.head, u32(0) + u32(30) + u32(40) + u32(600) + u32(1200) + "rest");
    const uint64_t late = uint64_t(1) << 33;
    boxes::setTimes(mvhd, late, late + 1);
    EXPECT_EQ(mvhd.head, u32(0x01000000) + u32(2) + u32(0) + u32(2) + u32(1) + u32(600) + u32(0) + u32(1200) + "rest");
    EXPECT_EQ(boxes::times(mvhd), (std::pair<uint64_t, uint64_t>{late, late + 1}));

    // tkhd: the track ID and a reserved word between the times and the duration.
    boxes::Box tkhd{fourCC("tkhd"), u32(0) + u32(1) + u32(2) + u32(7) + u32(0) + u32(0xffffffff) + "matrix", {}};
    EXPECT_EQ(boxes::trackId(tkhd), 7u);
    boxes::setTimes(tkhd, late, late);
    EXPECT_EQ(boxes::trackId(tkhd), 7u);
    EXPECT_EQ(tkhd.head.substr(tkhd.head.size() - 14), u32(0xffffffff) + u32(0xffffffff) + "matrix");  // unknown stays unknown
}

}  // namespace
}  // namespace kolvex
