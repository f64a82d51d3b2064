// SPDX-License-Identifier: GPL-3.0-or-later
// Still frames for the scene guesser: the right frame, upright, fitted, in
// 8-bit sRGB-encoded RGBA.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "colour/grade.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/preview_frames.h"
#include "platform/still_frames.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

// The frame number a still of numbered.mp4 shows: frame N was made as the
// full-range grey 16 + 4N, which the still gives back as R = G = B.
int frameShown(const RgbaImage8& im) {
    const uint8_t* p = &im.pixels[(size_t(im.height / 2) * im.width + im.width / 2) * 4];
    EXPECT_NEAR(p[0], p[1], 2);
    EXPECT_NEAR(p[1], p[2], 2);
    EXPECT_EQ(p[3], 255);
    return int(std::lround((p[1] - 16) / 4.0));
}

TEST(Stills, TheCheapestFrameOfTheWindow) {
    const AssetInfo a = openAsset(clip("numbered.mp4"));  // 25 fps, keyframes at 0 and 1 s, B-frames
    struct Case {
        double seconds, tolerance;
        int maxDecodes;
        std::optional<int> frame;
    };
    for (const Case c : {Case{0.6, 0.0, -1, 15},     // decoded on from the keyframe to the exact frame
                         Case{0.6, 0.1, -1, 13},     // the first frame of the window
                         Case{1.02, 0.1, 8, 25},     // the keyframe inside the window, before the time
                         Case{0.97, 0.05, 8, 25},    // and after it
                         Case{0.2, 0.04, 8, 4},      // a few pictures from the keyframe before
                         Case{0.6, 0.1, 8, 13},      // 8 pictures decoded reach it (the others skipped)
                         Case{0.2, 0.04, 2, 2},      // 2 do not: as near as they go
                         Case{0.5, 0.04, 4, 6},      // likewise, 4
                         Case{0.9, 0.05, 8, 25},     // or the keyframe after the window, when it is nearer
                         Case{1.96, 0.0, -1, 49},    // the last frame
                         Case{5.0, 1.0, 8, std::nullopt}}) {  // nothing within a second
        SCOPED_TRACE(::testing::Message() << c.seconds << " ± " << c.tolerance << ", " << c.maxDecodes);
        StillFrameGenerator g(a, 160, 160, {.tolerance = c.tolerance, .maxDecodes = c.maxDecodes});
        const std::optional<RgbaImage8> im = g.imageAt(c.seconds);
        ASSERT_EQ(im.has_value(), c.frame.has_value());
        if (im) {
            EXPECT_EQ(frameShown(*im), *c.frame);
        }
    }
    // Many requests on one generator, out of order, then the same at once on
    // several copies of the decoder.
    const std::vector<int> frames = {40, 3, 25, 24, 0, 49, 17};
    std::vector<double> times;
    for (int n : frames) times.push_back(n / 25.0);
    StillFrameGenerator g(a, 160, 160, {.tolerance = 0.0, .maxDecodes = -1, .parallel = 3});
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::optional<RgbaImage8> im = g.imageAt(times[i]);
        ASSERT_TRUE(im);
        EXPECT_EQ(frameShown(*im), frames[i]);
    }
    times.push_back(7.0);  // none
    const std::vector<std::optional<RgbaImage8>> all = g.imagesAt(times);
    ASSERT_EQ(all.size(), times.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(all[i]);
        EXPECT_EQ(frameShown(*all[i]), frames[i]);
    }
    EXPECT_FALSE(all.back());
}

TEST(Stills, TimesAreOnTheClipsClock) {
    // numbered.mp4's pictures with the first frame at 1 s of the movie.
    const AssetInfo a = openAsset(clip("numbered_late.mp4"));
    StillFrameGenerator g(a, 160, 160, {.tolerance = 0.0, .maxDecodes = -1});
    for (const int n : {0, 15, 40}) {
        const std::optional<RgbaImage8> im = g.imageAt(n / 25.0);
        ASSERT_TRUE(im);
        EXPECT_EQ(frameShown(*im), n);
    }
}

// A copy of corners.mp4 (white block top right, grey top left, 320 × 180)
// with the track's display matrix set to [a b; c d].
std::string withMatrix(const fs::path& dir, int a, int b, int c, int d) {
    std::string bytes = contents(clip("corners.mp4"));
    const size_t tkhd = bytes.find("tkhd");
    EXPECT_NE(tkhd, std::string::npos);
    const int32_t m[9] = {a << 16, b << 16, 0, c << 16, d << 16, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k) bytes[tkhd + 44 + 4 * i + k] = char(uint32_t(m[i]) >> (24 - 8 * k));
    const fs::path p = dir / ("m" + std::to_string(a) + std::to_string(b) + std::to_string(c) + std::to_string(d) + ".mp4");
    write(p, bytes);
    return p.string();
}

// Which corner is white and which grey: "TL", "TR", "BL", "BR".
std::pair<std::string, std::string> corners(const RgbaImage8& im) {
    std::string white, grey;
    for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 2; ++cx) {
            const int x = cx ? im.width - 3 : 2, y = cy ? im.height - 3 : 2;
            const uint8_t v = im.pixels[(size_t(y) * im.width + x) * 4 + 1];
            const std::string name = std::string(cy ? "B" : "T") + (cx ? "R" : "L");
            if (v > 200) white = name;
            else if (v > 60) grey = name;
        }
    return {white, grey};
}

TEST(Stills, UprightAndFittedWithTheDisplayMatrix) {
    ScratchDir dir;
    struct Case {
        int a, b, c, d;
        int width, height;
        const char *white, *grey;
    };
    for (const Case c : {Case{1, 0, 0, 1, 160, 90, "TR", "TL"},
                         Case{0, 1, -1, 0, 90, 160, "BR", "TR"},   // a quarter turn clockwise
                         Case{-1, 0, 0, -1, 160, 90, "BL", "BR"},  // half a turn
                         Case{0, 1, 1, 0, 90, 160, "BL", "TL"},    // a turn and a mirror
                         Case{0, 0, 0, 0, 160, 90, "TR", "TL"}}) { // degenerate: as stored
        SCOPED_TRACE(::testing::Message() << c.a << c.b << c.c << c.d);
        const AssetInfo asset = openAsset(withMatrix(dir.path, c.a, c.b, c.c, c.d));
        StillFrameGenerator g(asset, 160, 160, {.tolerance = 1.0});
        const std::optional<RgbaImage8> im = g.imageAt(0.5);
        ASSERT_TRUE(im);
        EXPECT_EQ(im->width, c.width);
        EXPECT_EQ(im->height, c.height);
        ASSERT_EQ(im->pixels.size(), size_t(c.width) * c.height * 4);
        EXPECT_EQ(corners(*im), std::make_pair(std::string(c.white), std::string(c.grey)));
    }
    // Never enlarged.
    StillFrameGenerator big(openAsset(clip("corners.mp4")), 1000, 1000, {.tolerance = 1.0});
    EXPECT_EQ(big.imageAt(0.5)->width, 320);
}

TEST(Stills, HdrComesAsSdrGrey) {
    StillFrameGenerator g(openAsset(clip("hlg_grey.mov")), 160, 160, {.tolerance = 1.0});
    const std::optional<RgbaImage8> im = g.imageAt(0.1);
    ASSERT_TRUE(im);
    const uint8_t* p = &im->pixels[(size_t(im->height / 2) * im->width + im->width / 2) * 4];
    EXPECT_NEAR(p[0], p[1], 3);
    EXPECT_NEAR(p[1], p[2], 3);
    EXPECT_NEAR(p[1] / 255.0, 0.72, 0.08);  // as the reader brings it to BT.709
}

// An HDR still is the picture the grade's own conversion makes of the decoded
// frame (as the preview's "as filmed" half shows it): within 2 codes of 255 on
// average, on real HLG and PQ clips and a colourful HLG pattern.
TEST(Stills, HdrStillsUseTheGradesConversion) {
    for (const std::string& path : {(mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(),
                                   (mediaDir() / "hevc-pq-hdr10.mp4").string(), clip("hlg_pattern.mov")}) {
        SCOPED_TRACE(path);
        const AssetInfo asset = openAsset(path);
        StillFrameGenerator g(asset, 160, 160, {.tolerance = 0.0});
        const std::optional<RgbaImage8> still = g.imageAt(0);
        ASSERT_TRUE(still);
        const std::vector<VideoFrame> keyframes = readKeyframes(asset, {0.0}, 160, 160);
        ASSERT_EQ(keyframes.size(), 1u);
        const YuvImage& src = keyframes[0].image();
        ASSERT_TRUE(toBt709(Look::normal, src.signal));
        std::vector<uint16_t> samples(3 * size_t(src.width) * size_t(src.height));
        YuvImage sdr;
        sdr.width = src.width, sdr.height = src.height, sdr.bitDepth = 10, sdr.log2ChromaW = sdr.log2ChromaH = 0;
        for (int p = 0; p < 3; ++p) {
            sdr.data[p] = reinterpret_cast<uint8_t*>(samples.data() + size_t(p) * src.width * src.height);
            sdr.stride[p] = 2 * std::ptrdiff_t(src.width);
        }
        convertToBt709(src, sdr);
        const RgbaImage8 expected = uprightRgba(sdr, asset.videoTracks.front().preferredTransform);
        ASSERT_EQ(still->width, expected.width);
        ASSERT_EQ(still->height, expected.height);
        double sum = 0;
        for (size_t i = 0; i < expected.pixels.size(); ++i)
            if (i % 4 != 3) sum += std::abs(int(still->pixels[i]) - int(expected.pixels[i]));
        const double mean = sum / double(expected.pixels.size() / 4 * 3);
        std::printf("%s: mean difference %.2f of 255\n", path.c_str(), mean);
        EXPECT_LT(mean, 2.0);
    }
}

TEST(Stills, NoVideoIsAnError) {
    EXPECT_THROW(StillFrameGenerator(openAsset(clip("audio_only.mp4")), 160, 160, {.tolerance = 1.0}), Error);
}

}  // namespace
}  // namespace kolvex
