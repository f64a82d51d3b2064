// SPDX-License-Identifier: GPL-3.0-or-later
// Keyframes for the preview: the right ones, decoded alone, small, read as
// the conversion reads them.
#include <cmath>

#include "platform/asset.h"
#include "platform/preview_frames.h"
#include "platform/video_reader.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

// The frame of numbered.mp4 a picture shows: frame N was made as the
// full-range grey 16 + 4N, stored as limited-range luma.
int frameShown(const VideoFrame& f) {
    const YuvImage& im = f.image();
    const uint8_t* row = im.data[0] + (im.height / 2) * im.stride[0];
    const int y = im.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(row)[im.width / 2] >> (im.bitDepth - 8)
                                  : row[im.width / 2];
    return int(std::lround(((y - 16) * 255.0 / 219 - 16) / 4));
}

TEST(Keyframes, AtOrBeforeEachTimeOnce) {
    // 25 fps, keyframes at 0 and 1 s; frame N is the grey 16 + 4N.
    const AssetInfo a = openAsset(clip("numbered.mp4"));
    const std::vector<VideoFrame> frames = readKeyframes(a, {0.3, 0.9, 1.2, 1.9}, 0, 0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_DOUBLE_EQ(frames[0].time(), 0.0);
    EXPECT_DOUBLE_EQ(frames[1].time(), 1.0);
    EXPECT_EQ(frameShown(frames[0]), 0);
    EXPECT_EQ(frameShown(frames[1]), 25);

    // In any order, and before the start or after the end.
    VideoReader reader(a, a.videoTracks.front(), ReaderOptions{.threads = 1});
    struct Case {
        double asked, found;
    };
    for (const Case c : {Case{1.5, 1.0}, Case{0.2, 0.0}, Case{5.0, 1.0}, Case{-1.0, 0.0}, Case{1.0, 1.0}}) {
        const std::optional<VideoFrame> f = reader.keyframeAt(c.asked);
        ASSERT_TRUE(f) << c.asked;
        EXPECT_DOUBLE_EQ(f->time(), c.found) << c.asked;
        EXPECT_EQ(frameShown(*f), int(c.found * 25)) << c.asked;
    }
}

TEST(Keyframes, FittedUprightWithFullChroma) {
    struct Case {
        std::string name;
        int fitWidth, fitHeight;
        int width, height;  // stored
        int bitDepth, log2Chroma;
        YuvMatrix matrix;
        Transfer transfer = Transfer::sdr;
    };
    const Case cases[] = {
        {"h264_aac.mp4", 0, 0, 320, 180, 8, 1, YuvMatrix::bt601},   // fits: as decoded
        {"h264_aac.mp4", 160, 160, 160, 90, 10, 0, YuvMatrix::bt601},
        {"rotated.mp4", 100, 200, 178, 100, 10, 0, YuvMatrix::bt601},  // shown 100 × 178
        {"hevc_hlg.mov", 160, 160, 160, 90, 10, 0, YuvMatrix::bt2020, Transfer::hlg},  // still HLG: the grade converts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.fitWidth));
        const AssetInfo a = openAsset(clip(c.name));
        const std::vector<VideoFrame> frames = readKeyframes(a, {0.5}, c.fitWidth, c.fitHeight);
        ASSERT_EQ(frames.size(), 1u);
        const YuvImage& im = frames[0].image();
        EXPECT_EQ(im.width, c.width);
        EXPECT_EQ(im.height, c.height);
        EXPECT_EQ(im.bitDepth, c.bitDepth);
        EXPECT_EQ(im.log2ChromaW, c.log2Chroma);
        EXPECT_EQ(im.log2ChromaH, c.log2Chroma);
        EXPECT_EQ(im.matrix, c.matrix);
        EXPECT_EQ(im.signal.transfer, c.transfer);
    }
}

// An AVCHD clip: searching its MPEG-TS lands past its only keyframe, and the
// keyframe is coded as two fields in two packets. Every time asked still
// gives that picture, whole.
TEST(Keyframes, InterlacedTransportStream) {
    const AssetInfo a = openAsset((mediaDir() / "sony-ilce7m3-avchd.mts").string());
    const std::vector<VideoFrame> frames = readKeyframes(a, {0.05, 0.25, 0.45}, 320, 240);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_DOUBLE_EQ(frames[0].time(), 0.0);
    EXPECT_EQ(frames[0].image().width, 320);
    EXPECT_EQ(frames[0].image().height, 180);
}

// A transport stream cut in the middle of a group of pictures (a keyframe
// every 10 frames at 25 fps) starts with pictures that cannot be decoded
// alone: each time finds the keyframe at or before it, the first one for a
// time before every keyframe.
TEST(Keyframes, TransportStreamCutMidGroup) {
    const AssetInfo a = openAsset(clip("ts_cut.mts"));
    // 0.5 s finds the first keyframe again (the only one at or before it).
    const std::vector<VideoFrame> frames = readKeyframes(a, {0.0, 0.5, 0.8}, 0, 0);
    ASSERT_EQ(frames.size(), 2u);
    for (const VideoFrame& f : frames) EXPECT_EQ(f.image().width, 160);
    EXPECT_GT(frames[0].time(), 0.0);
    EXPECT_LT(frames[0].time(), 0.4);
    EXPECT_NEAR(frames[1].time() - frames[0].time(), 0.4, 1e-6);  // the next keyframe
    EXPECT_LE(frames[1].time(), 0.8);
}

TEST(Keyframes, NoVideoIsAnError) {
    EXPECT_THROW(readKeyframes(openAsset(clip("audio_only.mp4")), {0.5}, 0, 0), Error);
}

}  // namespace
}  // namespace kolvex
