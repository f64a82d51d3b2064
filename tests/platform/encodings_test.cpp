// SPDX-License-Identifier: GPL-3.0-or-later
// The encoders' settings: the keyframe interval and the HEVC level.
#include <gtest/gtest.h>

#include "platform/encodings.h"

namespace kolvex {
namespace {

TEST(Encodings, KeyframeAtLeastEveryTwoSeconds) {
    struct Case {
        AVRational rate;
        int frames;
    };
    const Case cases[] = {{{50, 1}, 100}, {{30000, 1001}, 59}, {{25, 1}, 50}, {{24000, 1001}, 47},
                          {{1, 3}, 1},    {{0, 1}, 1}};
    for (const Case& c : cases) EXPECT_EQ(keyframeInterval(c.rate), c.frames) << c.rate.num << "/" << c.rate.den;
}

// The lowest Main-tier level that holds the picture and the rate of luma
// samples, with room above the bit rate; past every limit, the highest level.
TEST(Encodings, HevcLevelIsTheLowestMainTierLevelThatFits) {
    struct Case {
        int width, height;
        double fps;
        int64_t bitRate;
        int idc, maxKbps;
    };
    const Case cases[] = {
        {1920, 1080, 30, 11999999, 40, 12000},   // just below 4's bit rate
        {1920, 1080, 30, 12000000, 41, 20000},   // room above the rate
        {1920, 1080, 50, 36000000, 51, 40000},   // 1080p50 at 30 Mbit/s × 1.2
        {1920, 1080, 60, 8000000, 41, 20000},    // the sample rate needs 4.1
        {3840, 2160, 30, 8000000, 50, 25000},    // the picture needs 5
        {3840, 2160, 60, 50000000, 52, 60000},
        {7680, 4320, 30, 100000000, 61, 120000},
        {8192, 256, 25, 8000000, 50, 25000},     // a side longer than 4's picture allows
        {1920, 1080, 50, 400000000, 62, 240000}, // more than Main tier takes anywhere
        {320, 180, 25, 128000, 20, 1500},        // at level 1's bit rate: no room above
    };
    for (const Case& c : cases) {
        const HevcLevel l = hevcLevel(c.width, c.height, c.fps, c.bitRate);
        EXPECT_EQ(l.idc, c.idc) << c.width << "x" << c.height << "@" << c.fps << " " << c.bitRate;
        EXPECT_EQ(l.maxKbps, c.maxKbps) << c.width << "x" << c.height;
        EXPECT_EQ(l.bufferKbits, c.maxKbps);
    }
}

}  // namespace
}  // namespace kolvex
