// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/scene_guess.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "analysis/clip_info.h"
#include "analysis/support.h"

namespace kolvex {

void PrintTo(const SceneGuess& g, std::ostream* os) { *os << "{" << caseName(g.scene) << ", " << g.snowShare << "}"; }

namespace {

namespace fs = std::filesystem;
using test::envDir;

using Rgb = std::array<uint8_t, 3>;

// An RGBA frame, row 0 on top, filled with rectangles.
struct Frame {
    Frame(int w, int h, Rgb colour = {0, 0, 0}) : width(w), height(h), pixels(size_t(w) * h * 4) {
        fill(0, h, 0, w, colour);
    }
    Frame& fill(int row0, int row1, int col0, int col1, Rgb colour) {
        for (int y = row0; y < row1; ++y)
            for (int x = col0; x < col1; ++x) {
                uint8_t* px = &pixels[(size_t(y) * width + x) * 4];
                px[0] = colour[0], px[1] = colour[1], px[2] = colour[2], px[3] = 255;
            }
        return *this;
    }
    double share() const { return snowShareOfFrame(pixels.data(), width, height); }
    int width, height;
    std::vector<uint8_t> pixels;
};

constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255};
Rgb grey(uint8_t v) { return {v, v, v}; }

// A sky of one colour over grained ground of the given green and blue to red.
Frame warmGrain(Rgb sky, double green = 0.95, double blue = 0.85) {
    Frame f(100, 50, sky);
    for (int y = 20; y < 50; ++y)
        for (int x = 0; x < 100; ++x) {
            const int v = (x * 7 + y * 13) % 11 + 215;
            f.fill(y, y + 1, x, x + 1, {uint8_t(v), uint8_t(v * green), uint8_t(v * blue)});
        }
    return f;
}

struct FrameCase {
    const char* name;
    std::function<Frame()> make;
    double share;
};

class SnowShareOfFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(SnowShareOfFrame, CountsSnowLikePixelsInTheLowerPart) {
    EXPECT_NEAR(GetParam().make().share(), GetParam().share, 1e-12);
}

// For a neutral grey v the luma is v / 255. The thresholds below sit between
// neighbouring grey levels, so a wrong threshold moves the count. The upper
// part stays dark (a pale top asks for a surface's texture, below), with a
// few pixels there that set the reference Q where a case needs it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnowShareOfFrame,
    testing::Values(
        FrameCase{"lower_60_percent_white", [] { return Frame(160, 90).fill(36, 90, 0, 160, kWhite); }, 1.0},
        FrameCase{"white_sky_only_sets_the_reference", [] { return Frame(160, 90).fill(0, 36, 0, 160, kWhite); }, 0.0},
        FrameCase{"uniformly_dark", [] { return Frame(160, 90, grey(70)); }, 0.0},
        // 40 white pixels make Q = 1: T is capped at 0.55 (not 0.62): grey 141 (0.553) counts, grey 140 (0.549) does not.
        FrameCase{"threshold_capped_at_0_55",
                  [] { return Frame(100, 10).fill(0, 1, 0, 40, kWhite).fill(4, 10, 0, 50, grey(141)).fill(4, 10, 50, 100, grey(140)); }, 0.5},
        // Q = 200/255: T = 0.62 Q = 0.486, between grey 123 (0.482) and grey 125 (0.490).
        FrameCase{"threshold_follows_the_reference",
                  [] { return Frame(100, 10).fill(0, 1, 0, 40, grey(200)).fill(4, 10, 0, 50, grey(125)).fill(4, 10, 50, 100, grey(123)); }, 0.5},
        // Q = 80/255: 0.62 Q = 0.195 is raised to 0.30, between grey 76 (0.298) and grey 78 (0.306).
        FrameCase{"threshold_raised_to_0_30",
                  [] { return Frame(100, 10).fill(0, 1, 0, 40, grey(80)).fill(4, 10, 0, 50, grey(78)).fill(4, 10, 50, 100, grey(76)); }, 0.5},
        // 100 pixels: Q is the value at index 97. Three white pixels make Q = 1
        // and the greys (0.39) fall below T; with two, Q is grey and T = 0.30.
        FrameCase{"reference_is_the_value_at_index_97_of_100_three_white",
                  [] { return Frame(10, 10).fill(4, 10, 0, 10, grey(100)).fill(0, 1, 0, 3, kWhite); }, 0.0},
        FrameCase{"reference_is_the_value_at_index_97_of_100_two_white",
                  [] { return Frame(10, 10).fill(4, 10, 0, 10, grey(100)).fill(0, 1, 0, 2, kWhite); }, 1.0},
        // Height 57: the examined rows start at trunc(22.8) = 22. White: the
        // left half up to row 22 or 21, and one whole row at 22 or 21.
        FrameCase{"examined_rows_start_at_trunc_0_4_h",
                  [] { return Frame(100, 57).fill(22, 57, 0, 50, kWhite).fill(22, 23, 0, 100, kWhite); }, 1800.0 / 3500},
        FrameCase{"row_above_the_examined_part",
                  [] { return Frame(100, 57).fill(21, 57, 0, 50, kWhite).fill(21, 22, 0, 100, kWhite); }, 1750.0 / 3500},
        // The three example pixels, each filling the lower part (so T < its luma).
        FrameCase{"bright_bluish_grey_counts", [] { return Frame(20, 20).fill(8, 20, 0, 20, {204, 217, 242}); }, 1.0},
        FrameCase{"bright_pale_yellow_too_warm", [] { return Frame(20, 20).fill(8, 20, 0, 20, {242, 237, 204}); }, 0.0},
        FrameCase{"bright_pale_green_too_saturated", [] { return Frame(20, 20).fill(8, 20, 0, 20, {179, 242, 191}); }, 0.0},
        // Blue largest allows saturation up to 0.42 (here 0.30).
        FrameCase{"saturated_blue_counts", [] { return Frame(20, 20).fill(8, 20, 0, 20, {153, 178, 219}); }, 1.0},
        // Blue against red: 219/230 = 0.952 passes, 218/230 = 0.948 does not.
        FrameCase{"slightly_warm_white_counts", [] { return Frame(20, 20).fill(8, 20, 0, 20, {230, 230, 219}); }, 1.0},
        FrameCase{"warmer_white_does_not", [] { return Frame(20, 20).fill(8, 20, 0, 20, {230, 230, 218}); }, 0.0},
        FrameCase{"single_pixel", [] { return Frame(1, 1, kWhite); }, 1.0},
        // Snow lies on the ground: white that does not reach the bottom row (a
        // cloud, a white building over dark ground) does not count; grey snow
        // in shade (luma 0.45, above 0.75 T but below T = 0.55) joins white
        // above it to the bottom, and counts no pixels itself.
        FrameCase{"white_off_the_ground", [] { return Frame(100, 50, grey(60)).fill(20, 40, 0, 100, kWhite); }, 0.0},
        FrameCase{"white_joined_to_the_ground_by_snow_in_shade",
                  [] { return Frame(100, 50).fill(20, 40, 0, 100, kWhite).fill(40, 50, 0, 100, grey(115)); }, 20.0 / 30},
        // Letterboxed: black bars of 12 rows; the snow reaches the lower bar.
        FrameCase{"white_above_a_black_bar",
                  [] { return Frame(160, 90).fill(50, 78, 0, 160, kWhite).fill(78, 90, 0, 160, grey(20)); }, 28.0 / 54},
        FrameCase{"white_above_a_grey_strip",
                  [] { return Frame(160, 90).fill(50, 78, 0, 160, kWhite).fill(78, 90, 0, 160, grey(40)); }, 0.0},
        FrameCase{"white_cut_off_by_darker_grey",
                  [] { return Frame(100, 50).fill(20, 40, 0, 100, kWhite).fill(40, 50, 0, 100, grey(100)); }, 0.0},
        // Broken into specks (every other column white, like foam or a
        // perforated panel): no snow cover, however much white.
        FrameCase{"white_in_specks", [] {
            Frame f(100, 50);
            for (int x = 0; x < 100; x += 2) f.fill(20, 50, x, x + 1, kWhite);
            return f;
        }, 0.0},
        // One row: its upper half has no rows, which makes it no surface.
        FrameCase{"one_row_in_specks", [] {
            Frame f(100, 1);
            for (int x = 0; x < 100; x += 2) f.fill(0, 1, x, x + 1, kWhite);
            return f;
        }, 0.0},
        // Snow broken up by trees in the nearer half of the examined rows
        // (20 to 34 white, 35 to 49 in specks) still lies as one surface
        // behind them: 1500 + 750 of 3000 pixels.
        FrameCase{"white_in_specks_in_the_lower_half_only", [] {
            Frame f(100, 50);
            f.fill(20, 35, 0, 100, kWhite);
            for (int x = 0; x < 100; x += 2) f.fill(35, 50, x, x + 1, kWhite);
            return f;
        }, 0.75},
        // Pale all over (fog, a wall, a backdrop): snow only with a surface's
        // fine texture in the lower part; a smooth gradient is not enough.
        FrameCase{"pale_all_over_and_smooth", [] {
            Frame f(100, 50);
            for (int y = 0; y < 50; ++y) f.fill(y, y + 1, 0, 100, grey(uint8_t(250 - 2 * y)));
            return f;
        }, 0.0},
        FrameCase{"pale_all_over_with_grain", [] {
            Frame f(100, 50, grey(230));
            for (int y = 20; y < 50; ++y)
                for (int x = 0; x < 100; ++x) f.fill(y, y + 1, x, x + 1, grey(uint8_t((x * 7 + y * 13) % 11 + 215)));
            return f;
        }, 1.0},
        // Boards, planks or stripes, pale enough: snow's grain has no direction this strong.
        FrameCase{"pale_horizontal_stripes", [] {
            Frame f(100, 50);
            for (int y = 20; y < 50; ++y) f.fill(y, y + 1, 0, 100, grey(y % 2 ? 250 : 230));
            return f;
        }, 0.0},
        FrameCase{"pale_vertical_stripes", [] {
            Frame f(100, 50);
            for (int x = 0; x < 100; ++x) f.fill(20, 50, x, x + 1, grey(x % 2 ? 250 : 230));
            return f;
        }, 0.0},
        // Grained snow tinted by warm light (blue 0.85 of red): judged against
        // the light's colour where a warm lit sky fills the upper part, not
        // under a blue sky (which leaves bluish snow as it is); ground as
        // orange as an orange light is beyond the 1.3 correction.
        FrameCase{"warm_snow_under_a_warm_sky", [] { return warmGrain({250, 230, 200}); }, 1.0},
        FrameCase{"warm_ground_under_a_blue_sky", [] { return warmGrain({110, 150, 220}); }, 0.0},
        FrameCase{"bluish_snow_under_a_blue_sky", [] { return warmGrain({110, 150, 220}, 1.0, 1.05); }, 1.0},
        FrameCase{"orange_ground_under_an_orange_light", [] { return warmGrain({250, 190, 150}, 0.76, 0.6); }, 0.0}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(DecideScene, MedianIsTheUpperMiddleAndSnowFromAQuarter) {
    struct Case {
        std::vector<double> shares;
        SceneGuess expected;
    };
    const Case cases[] = {
        {{0.4, 0.1, 0.3, 0.2}, {Scene::snow, 0.3}},
        {{0.25}, {Scene::snow, 0.25}},
        {{0.2499}, {Scene::everyday, 0.2499}},
        {{0.9, 0.0, 0.1}, {Scene::everyday, 0.1}},
        {{0.0, 0.9, 0.8, 0.1, 0.7}, {Scene::snow, 0.7}},
        {{}, {Scene::everyday, 0.0}},
    };
    for (const Case& c : cases) EXPECT_EQ(decideScene(c.shares), c.expected) << testing::PrintToString(c.shares);
}

TEST(SceneGuessReason, RoundsHalvesAwayFromZero) {
    const std::pair<SceneGuess, std::string> cases[] = {
        {{Scene::snow, 0.3}, "We see lots of snow in this video (about 30 % of the picture)."},
        {{Scene::snow, 0.375}, "We see lots of snow in this video (about 38 % of the picture)."},
        {{Scene::snow, 0.125}, "We see lots of snow in this video (about 13 % of the picture)."},
        {{Scene::snow, 0.994}, "We see lots of snow in this video (about 99 % of the picture)."},
        {{Scene::snow, 1.0}, "We see lots of snow in this video (about 100 % of the picture)."},
        {{Scene::snow, 0.0}, "We see lots of snow in this video (about 0 % of the picture)."},
        {{Scene::everyday, 0.9}, "We don't see much snow in this video."},
        {{}, "We don't see much snow in this video."},
    };
    for (const auto& [guess, reason] : cases) EXPECT_EQ(guess.reason(), reason);
}

// ---------------------------------------------------------------------------
// Clips.

fs::path clip(const char* name) {
    const std::string dir = envDir("KOLVEX_CLIPS");
    return dir.empty() ? fs::path() : fs::path(dir) / name;
}

#define REQUIRE_CLIP(path)                                          \
    if ((path).empty()) GTEST_SKIP() << "KOLVEX_CLIPS is not set"; \
    ASSERT_TRUE(fs::exists(path)) << (path)

// In sampled_times.mp4 the lower part is white over a width of s/24 of the
// picture during [s/2 − 0.25, s/2 + 0.25) s, so each frame's share tells the
// half-second it was taken in: (k + 0.5) s falls in the middle of s = 2k + 1.
TEST(GuessSceneClips, TwelveSecondClipIsSampledAtHalfSeconds) {
    const fs::path path = clip("sampled_times.mp4");
    REQUIRE_CLIP(path);
    const std::vector<double> shares = sampledFrameShares(path);
    std::vector<int> segments;
    for (double share : shares) segments.push_back(int(std::lround(share * 24)));
    EXPECT_EQ(segments, (std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}));
    // Median of 12: the 7th smallest, 13/24.
    const SceneGuess guess = guessScene(path);
    EXPECT_EQ(guess.scene, Scene::snow);
    EXPECT_NEAR(guess.snowShare, 13.0 / 24, 0.02);
}

TEST(GuessSceneClips, SnowUnderABlueSky) {
    const fs::path path = clip("snow_sky.mp4");
    REQUIRE_CLIP(path);
    const SceneGuess guess = guessScene(path);
    EXPECT_EQ(guess.scene, Scene::snow);
    // Three dark trees cover a fifth of the snow.
    EXPECT_NEAR(guess.snowShare, 0.8, 0.03);
    EXPECT_TRUE(guess.reason().starts_with("We see lots of snow in this video (about ")) << guess.reason();
}

TEST(GuessSceneClips, BrightStreetIsEveryday) {
    for (const char* name : {"street.mp4", "h264_aac.mp4"}) {
        const fs::path path = clip(name);
        REQUIRE_CLIP(path);
        const SceneGuess guess = guessScene(path);
        EXPECT_EQ(guess.scene, Scene::everyday) << name;
        EXPECT_LT(guess.snowShare, 0.1) << name;
    }
}

// snow_sky.mp4 letterboxed: black bars above and below. The snow reaches the
// lower bar, which is not the ground.
TEST(GuessSceneClips, LetterboxedSnowIsSnow) {
    const fs::path path = clip("letterboxed_snow.mp4");
    REQUIRE_CLIP(path);
    const SceneGuess guess = guessScene(path);
    EXPECT_EQ(guess.scene, Scene::snow);
    EXPECT_GT(guess.snowShare, 0.5);
}

// Stored landscape with white on the right 65 %; the display matrix turns it
// so that the white is the lower 65 % upright (share 1). Read as stored it
// would give 0.65, turned the wrong way 0.42.
TEST(GuessSceneClips, RotatedClipIsMeasuredUpright) {
    const fs::path path = clip("rotated_snow.mp4");
    REQUIRE_CLIP(path);
    const std::vector<double> shares = sampledFrameShares(path);
    ASSERT_EQ(shares.size(), 12u);
    for (double share : shares) EXPECT_GT(share, 0.95);
}

TEST(GuessSceneClips, NoVideoOrNoFileGivesEverydayWithNothingSeen) {
    const fs::path audio = clip("audio_only.mp4");
    REQUIRE_CLIP(audio);
    test::TempDir dir;
    for (const fs::path& path : {audio, dir.path() / "missing.mp4", dir.path()}) {
        const SceneGuess guess = guessScene(path);
        EXPECT_EQ(guess, SceneGuess{}) << path;
        EXPECT_EQ(guess.reason(), "We don't see much snow in this video.");
    }
}

// Any number of analyses run at once: results do not depend on what else runs.
TEST(GuessSceneClips, ConcurrentAnalysesGiveTheSameResults) {
    const fs::path snow = clip("snow_sky.mp4"), meta = clip("meta.mov");
    REQUIRE_CLIP(snow);
    REQUIRE_CLIP(meta);
    const SceneGuess guess = guessScene(snow);
    const ClipInfo info = readClipInfo(meta);
    std::vector<std::future<bool>> runs;
    for (int i = 0; i < 8; ++i)
        runs.push_back(std::async(std::launch::async, [&] {
            bool same = true;
            for (int n = 0; n < 3; ++n) same = same && guessScene(snow) == guess && readClipInfo(meta) == info;
            return same;
        }));
    for (auto& run : runs) EXPECT_TRUE(run.get());
}

}  // namespace
}  // namespace kolvex
