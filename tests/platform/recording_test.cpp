// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/recording.h"
#include "platform/support.h"

namespace kolvex {
namespace {

using test::mediaDir;

// The real cameras' AVCHD clips: what their H.264 user data says.
TEST(CameraRecording, ReadFromRealAvchdClips) {
    const CameraRecording sony = readCameraRecording((mediaDir() / "sony-ilce7m3-avchd.mts").string());
    EXPECT_EQ(sony.camera(), "Sony ILCE-7M3");
    // The fatal form ends the test here when no date was read, since the lines below dereference
    // the optional.
    ASSERT_TRUE(sony.date.has_value());
    // The last field is the offset from UTC in minutes: 120 is what isoText() prints as +0200, and
    // unixTime() takes it off again.
    EXPECT_EQ(*sony.date, (RecordingDate{2019, 4, 24, 22, 24, 0, 120}));
    EXPECT_EQ(sony.date->isoText(), "2019-04-24T22:24:00+0200");
    EXPECT_EQ(sony.date->unixTime(), 1556137440);  // 20:24 UTC
    ASSERT_TRUE(sony.timecode.has_value());
    EXPECT_EQ(sony.timecode->text(), "00:00:10:13");

    // A Panasonic writes its make, and no model name.
    const CameraRecording panasonic = readCameraRecording((mediaDir() / "panasonic-aghmc151-avchd-trunc.mts").string());
    EXPECT_EQ(panasonic.camera(), "Panasonic");
    ASSERT_TRUE(panasonic.date.has_value());
    EXPECT_EQ(*panasonic.date, (RecordingDate{2009, 7, 9, 14, 33, 35, 0}));

    // Other files have none.
    for (const char* other : {"sony-ilce7m2-xavcs-nrtxml.mp4", "gopro-max-heromode.mp4", "no-such-file.mts"})
        EXPECT_EQ(readCameraRecording((mediaDir() / other).string()), CameraRecording{}) << other;
}

TEST(CameraRecording, ParsesTheEntries) {
    // Builds a block as one count byte followed by the entries back to back. The count is taken
    // from the list, so a block whose count disagrees with its contents has to be written out by
    // hand.
    const auto block = [](std::initializer_list<std::string_view> entries) {
        std::string b(1, char(entries.size()));
        for (std::string_view e : entries) b += e;
        return b;
    };
    struct Case {
        const char* what;
        std::string block;
        CameraRecording expected;
    };
    // Each entry is a tag byte and four value bytes, given with an explicit length because the
    // values may hold zero bytes. In the first case the timecode runs from frames to hours: 0x59
    // is the drop-frame bit 0x40 plus BCD 19. The zone byte 0x27 is the sign bit 0x20, 3 hours in
    // the bits above the lowest, and a half hour in the lowest, so -210 minutes. Month 0x13 loses
    // the whole date, while a count of 9 with one entry present still yields that entry.
    const Case cases[] = {
        {"west of UTC, half hour, drop-frame timecode",
         block({std::string_view("\x13\x59\x59\x59\x23", 5), std::string_view("\x18\x27\x20\x24\x12", 5),
                std::string_view("\x19\x31\x23\x59\x58", 5)}),
         {std::nullopt, std::nullopt, RecordingDate{2024, 12, 31, 23, 59, 58, -(3 * 60 + 30)},
          Timecode{23, 59, 59, 19, true}}},
        {"a date that cannot be is dropped",
         block({std::string_view("\x18\x00\x20\x24\x13", 5), std::string_view("\x19\x01\x00\x00\x00", 5)}), {}},
        {"not BCD", block({std::string_view("\x13\xaa\x00\x00\x00", 5)}), {}},
        {"make code and a model over two entries",
         block({std::string_view("\xe0\x10\x11\x00\x00", 5), std::string_view("\xe4XF60", 5),
                std::string_view("\xe5" "5\0\0\0", 5)}),
         {"Canon", "XF605", std::nullopt, std::nullopt}},
        {"a count past the end", std::string("\x09\xe0\x01\x08\x00\x00", 6), {"Sony", std::nullopt, std::nullopt, std::nullopt}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseMdpm(c.block), c.expected);
    }
}

}  // namespace
}  // namespace kolvex
