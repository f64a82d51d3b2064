// SPDX-License-Identifier: GPL-3.0-or-later
// What a conversion keeps in flight: everything when it fits, less as frames
// grow, a refusal when not even the leanest fits.
#include <gtest/gtest.h>

#include "job/pipeline_sizing.h"

namespace kolvex {
namespace {

constexpr uint64_t GiB = uint64_t(1) << 30;

// Position on the ladder from generous to lean, read from what a sizing keeps.
int leanness(const PipelineSizing& s) {
    if (s.encoderBFrames >= 0) return 3;
    if (s.encoderFrameThreads == 1) return 2;
    if (s.encoderFrameThreads == 2) return 1;
    return 0;
}

TEST(PipelineSizing, FitsTheBudgetAndShrinksAsFramesGrow) {
    struct Case {
        int width, height;
        int cpus;
        uint64_t budget;
        std::optional<int> rung;  // nullopt: refused
    };
    for (const Case c : {Case{1920, 1080, 15, 8 * GiB, 0}, Case{3840, 2160, 15, 8 * GiB, 0},
                         Case{3840, 2160, 2, 2 * GiB, 2}, Case{7680, 4320, 15, 8 * GiB, 2},
                         Case{7680, 4320, 15, 16 * GiB, 0}, Case{8192, 8192, 15, 8 * GiB, std::nullopt},
                         Case{8192, 8192, 2, 11 * GiB, 3}, Case{320, 180, 15, 32 << 20, std::nullopt}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " on " << c.cpus << " CPUs, "
                                          << (c.budget >> 20) << " MiB");
        const std::optional<PipelineSizing> s = sizePipeline(c.width, c.height, true, c.cpus, c.budget);
        ASSERT_EQ(s.has_value(), c.rung.has_value());
        if (!s) continue;
        EXPECT_EQ(leanness(*s), *c.rung);
        EXPECT_LE(s->estimatedBytes, c.budget);
    }

    // Over a range of sizes the sizing only ever gets leaner, every one fits,
    // and once refused a size stays refused.
    int last = 0;
    bool refused = false;
    for (int side = 256; side <= 16384; side += 256) {
        SCOPED_TRACE(::testing::Message() << side);
        const std::optional<PipelineSizing> s = sizePipeline(side * 16 / 9, side, true, 8, 6 * GiB);
        if (!s) {
            refused = true;
            continue;
        }
        EXPECT_FALSE(refused);
        EXPECT_GE(leanness(*s), last);
        EXPECT_LE(s->estimatedBytes, 6 * GiB);
        last = leanness(*s);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(last, 3);
    // ProRes has no x265 to size.
    const std::optional<PipelineSizing> prores = sizePipeline(7680, 4320, false, 15, 8 * GiB);
    ASSERT_TRUE(prores);
    EXPECT_EQ(prores->encoderFrameThreads, 0);
    EXPECT_EQ(prores->encoderLookahead, -1);
}

TEST(PipelineSizing, RefusalNamesTheSize) {
    EXPECT_EQ(tooLargeText(8192, 8192), "This video is too large to convert on this computer (8192 × 8192)");
}

}  // namespace
}  // namespace kolvex
