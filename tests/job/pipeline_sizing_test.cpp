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

// Clips at once: as many as keep the CPUs busy, or as asked, never so many
// that a clip's share of the memory sizes it more leanly than the whole would.
TEST(PipelineSizing, ClipsAtOnceFollowTheCpusTheFramesAndTheMemory) {
    struct Case {
        int width, height, cpus;
        uint64_t budget;
        int wanted, clips, share;
    };
    for (const Case c : {Case{1920, 1080, 15, 8 * GiB, 0, 3, 5},
                         Case{0, 0, 15, 8 * GiB, 0, 3, 5},        // size unknown: as 1080p
                         Case{1920, 1080, 2, 8 * GiB, 0, 1, 2},
                         Case{1920, 1080, 15, 2 * GiB, 0, 2, 8},   // three would each be sized leaner
                         Case{1920, 1080, 15, GiB, 0, 1, 15},
                         Case{3840, 2160, 15, 8 * GiB, 0, 1, 15},
                         Case{3840, 2160, 16, 8 * GiB, 0, 2, 8},
                         Case{3840, 2160, 16, 5 * GiB, 0, 1, 16},
                         Case{1920, 1080, 15, 8 * GiB, 1, 1, 15},  // one after another
                         Case{1280, 720, 15, 32 * GiB, 6, 6, 3},   // as asked
                         Case{1280, 720, 4, 32 * GiB, 100, 4, 1},  // never more than the CPUs
                         Case{1920, 1080, 15, 2 * GiB, 6, 2, 8}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " on " << c.cpus << " CPUs, "
                                          << (c.budget >> 20) << " MiB, asked " << c.wanted);
        const int n = clipsAtOnce(c.width, c.height, c.cpus, c.budget, c.wanted);
        EXPECT_EQ(n, c.clips);
        EXPECT_EQ(clipShare(c.cpus, n), c.share);
        const auto each = sizePipeline(c.width > 0 ? c.width : 1920, c.height > 0 ? c.height : 1080, true,
                                       clipShare(c.cpus, n), c.budget / uint64_t(n));
        ASSERT_TRUE(each.has_value());
        EXPECT_LE(each->estimatedBytes * uint64_t(n), c.budget);
    }
}

}  // namespace
}  // namespace kolvex
