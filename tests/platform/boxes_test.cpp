// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing QuickTime/MP4 boxes: what comes back out is what went
// in, and damaged sizes end the parse without reading past the bytes.
#include <zlib.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/asset.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/index_guard.h"
#include "platform/source_boxes.h"
#include "support.h"

namespace kolvex {
namespace {

using boxes::u32;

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

// The same box `depth` times, each inside the one before.
std::string nested(const char (&type)[5], int depth) {
    std::string b;
    for (int i = 0; i < depth; ++i) b = box(type, b);
    return b;
}

// 30,000 trak headers in a second sample entry (libavformat skips it and
// plays the file) and 30,000 moovs in the moov overflowed the stack of a
// parse that went into every container. Now only the path down to the
// sample descriptions is parsed: what lies off it is kept whole.
TEST(Boxes, NestingFollowsOnlyThePathToTheSampleDescriptions) {
    const std::string entry = box("trak", std::string(78, '\0') + nested("trak", 30000));
    const std::string stsd = box("stsd", u32(0) + u32(2) + box("avc1", std::string(78, '\0')) + entry);
    const std::string bytes =
        box("moov", box("trak", box("mdia", box("minf", box("stbl", stsd)))) + nested("moov", 30000));
    const std::optional<boxes::Box> moov = boxes::parse(bytes);
    ASSERT_TRUE(moov);
    EXPECT_EQ(boxes::serialise(*moov), bytes);
    const boxes::Box* parsed = moov->child(fourCC("trak"))->child(fourCC("mdia"))->child(fourCC("minf"))
                                   ->child(fourCC("stbl"))->child(fourCC("stsd"));
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->children.size(), 2u);
    EXPECT_TRUE(parsed->children[1].children.empty());
    EXPECT_TRUE(moov->child(fourCC("moov"))->children.empty());
    // The index guard and the writer's reading of the source walk it too.
    const boxes::Source source(bytes);
    EXPECT_NO_THROW(av::indexMemory(source, "nested.mp4"));
    const boxes::SourceBoxes copied = boxes::readSourceBoxes(source);
    ASSERT_EQ(copied.tracks.size(), 1u);
    ASSERT_TRUE(copied.tracks[0].stsd);
    EXPECT_EQ(boxes::serialise(*copied.tracks[0].stsd), stsd);
}

// Boxes walked as libavformat walks them: a box past the end is cut to it
// and is the last, size 0 reaches the end, a size below its header ends it.
TEST(Boxes, WalkReadsSizesAsLibavformatDoes) {
    const std::string a = box("free", "abc");
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<uint64_t, uint64_t>> found;  // offset, size
    };
    for (const Case& c : {
             Case{"two boxes", a + a, {{0, 11}, {11, 11}}},
             Case{"past the end", a + u32(100) + "moov" + "xyz", {{0, 11}, {11, 11}}},
             Case{"size 0", a + u32(0) + "moov" + "xyz", {{0, 11}, {11, 11}}},
             Case{"64-bit", u32(1) + "free" + u32(0) + u32(19) + "abc" + a, {{0, 19}, {19, 11}}},
             Case{"below its header", a + u32(7) + "moov" + a, {{0, 11}}},
             Case{"trailing bytes", a + "xyz", {{0, 11}}},
         }) {
        SCOPED_TRACE(c.what);
        const boxes::Source source(c.bytes);
        std::vector<std::pair<uint64_t, uint64_t>> found;
        for (const boxes::Found& b : boxes::walk(source, 0, source.size())) found.push_back({b.offset, b.size});
        EXPECT_EQ(found, c.found);
    }
}

TEST(Boxes, TheIndexIsTheBoxLibavformatReads) {
    const std::string mvhd = box("mvhd", std::string(100, '\0'));
    const std::string moov = box("moov", mvhd), hoov = box("hoov", mvhd), free = box("free", mvhd);
    const std::string empty = box("hoov", "nothing here");
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<uint32_t> type;
    };
    for (const Case& c : {
             Case{"a moov", box("ftyp", "isom") + moov, fourCC("moov")},
             Case{"a hoov before the moov", hoov + moov, fourCC("hoov")},
             Case{"free space before the moov", free + moov, fourCC("moov")},
             Case{"only free space", free, fourCC("free")},
             Case{"a hoov without a movie header", empty + moov, fourCC("moov")},
             Case{"no index", box("free", "x") + empty, std::nullopt},
         }) {
        SCOPED_TRACE(c.what);
        const boxes::Source source(c.bytes);
        const std::optional<boxes::Found> index = boxes::movieIndex(source, boxes::walk(source, 0, source.size()));
        ASSERT_EQ(bool(index), bool(c.type));
        if (index) {
            EXPECT_EQ(index->type, *c.type);
        }
    }
}

// A movie of one track of `samples` one-byte samples at 100 per second.
struct Movie {
    int samples = 1000;
    std::string edits;       // the elst entries (version 0)
    uint32_t editCount = 0;
    std::string moovExtra;   // more boxes at the end of the moov

    std::string mvhd() const { return box("mvhd", u32(0) + u32(0) + u32(0) + u32(100) + u32(samples) + std::string(80, '\0')); }
    std::string trak() const {
        const std::string stbl = box("stbl", box("stts", u32(0) + u32(1) + u32(samples) + u32(1)) +
                                                 box("stsz", u32(0) + u32(1) + u32(samples)));
        const std::string mdhd = box("mdhd", u32(0) + u32(0) + u32(0) + u32(100) + u32(samples) + u32(0));
        const std::string edts = editCount ? box("edts", box("elst", u32(0) + u32(editCount) + edits)) : "";
        return box("trak", box("tkhd", std::string(84, '\0')) + edts + box("mdia", mdhd + box("minf", stbl)));
    }
    std::string index() const { return box("moov", mvhd() + trak() + moovExtra); }
    std::string mdat() const { return box("mdat", std::string(size_t(samples), '\0')); }
};

std::string compressed(const std::string& index) {
    uLongf size = compressBound(uLong(index.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(index.data()),
             uLong(index.size()));
    packed.resize(size);
    return box("moov", box("cmov", box("dcom", "zlib") + box("cmvd", u32(uint32_t(index.size())) + packed)));
}

std::string edits(int count, uint32_t duration) {
    std::string e;
    for (int i = 0; i < count; ++i) e += u32(duration) + u32(0) + u32(0x10000);
    return e;
}

// The guard counts libavformat's index entries from whichever box it reads
// the index: a cmov wrapping a bomb, or one in a hoov, got past it.
TEST(IndexGuard, CountsTheIndexWhereverLibavformatReadsIt) {
    const Movie m;
    const uint64_t entries = uint64_t(m.samples) * sizeof(AVIndexEntry);
    const std::string index = m.index(), body = index.substr(8);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Texts of user data and metadata count three times (read, widened, copied).
    Movie texts = m;
    texts.moovExtra = box("udta", box("\xa9" "cmt", std::string(1000, 'x')) + box("XYZW", std::string(5000, 'y')));
    EXPECT_EQ(av::indexMemory(boxes::Source(texts.index() + m.mdat()), "movie.mp4"), entries + 3 * 1008);
    for (const Case& c : {
             Case{"in the moov", index + m.mdat()},
             Case{"in a hoov", box("hoov", body) + m.mdat()},
             Case{"in free space", box("free", body) + m.mdat()},
             Case{"compressed", compressed(index) + m.mdat()},
             Case{"compressed in a hoov", box("hoov", compressed(index).substr(8)) + m.mdat()},
             Case{"in a moov in the moov", box("moov", index) + m.mdat()},
             Case{"in user data", box("moov", box("udta", m.trak())) + m.mdat()},
             Case{"the moov, not a hoov after it", index + box("hoov", box("moov", m.trak() + m.trak())) + m.mdat()},
         }) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(av::indexMemory(boxes::Source(c.bytes), "movie.mp4"), entries);
    }
}

// Each edit makes libavformat build the entries of the samples it spans
// again: 25,000 edits over all of 1,000 samples are 25 million entries,
// 25,000 edits of a tenth of a second a few hundred thousand.
TEST(IndexGuard, CountsTheEntriesEditListsBuild) {
    Movie whole;
    whole.editCount = 25000;
    whole.edits = edits(25000, 1000);
    const uint64_t wholeBytes = av::indexMemory(boxes::Source(whole.index() + whole.mdat()), "edits.mp4");
    EXPECT_GE(wholeBytes, uint64_t(25000) * 1000 * sizeof(AVIndexEntry));
    Movie short_ = whole;
    short_.edits = edits(25000, 10);
    const uint64_t shortBytes = av::indexMemory(boxes::Source(short_.index() + short_.mdat()), "edits.mp4");
    EXPECT_GE(shortBytes, uint64_t(25000) * 10 * sizeof(AVIndexEntry));
    EXPECT_LT(shortBytes, uint64_t(25000) * 20 * (sizeof(AVIndexEntry) + 8) + 1000 * sizeof(AVIndexEntry));
}

TEST(IndexGuard, RefusesClaimsTheFileCannotHold) {
    const Movie m;
    auto keys = [](uint32_t count) {
        return box("meta", u32(0) + box("hdlr", u32(0) + u32(0) + "mdta" + std::string(13, '\0')) +
                               box("keys", u32(0) + u32(count) + box("mdta", "com.apple.quicktime.model")));
    };
    // A fragment's run hidden after a picture's sample entry fields, where libavformat reads boxes too.
    const std::string run = box("moof", box("traf", box("tfhd", u32(0) + u32(1)) + box("trun", u32(0) + u32(20000000))));
    Movie hiddenRun = m;
    hiddenRun.moovExtra = box("trak", box("mdia", box("hdlr", u32(0) + u32(0) + "vide" + std::string(12, '\0')) +
                                                      box("minf", box("stbl", box("stsd", u32(0) + u32(1) +
                                                          box("avc1", std::string(78, '\0') + run))))));
    Movie withKeys = m, manyKeys = m;
    withKeys.moovExtra = keys(1);
    manyKeys.moovExtra = keys(60000000);
    EXPECT_NO_THROW(av::indexMemory(boxes::Source(withKeys.index() + m.mdat()), "keys.mp4"));
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    for (const Case& c : {
             Case{"samples past the media", m.index(), "describes more samples than the file holds"},
             Case{"a run in a sample entry", hiddenRun.index() + m.mdat(), "describes more samples than the file holds"},
             Case{"keys claiming 60 million", manyKeys.index() + m.mdat(), "describes more keys than the file holds"},
             Case{"a compressed index of 1 GiB",
                  box("moov", box("cmov", box("dcom", "zlib") + box("cmvd", u32(1u << 30) + "x"))) + m.mdat(),
                  "describes more samples than the file holds"},
         }) {
        SCOPED_TRACE(c.what);
        try {
            av::indexMemory(boxes::Source(c.bytes), "claims.mp4");
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_NE(e.description().find(c.error), std::string::npos) << e.description();
        }
    }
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
