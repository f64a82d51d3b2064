// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview against what the conversion really writes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "analysis/clip_info.h"
#include "job/colour_job.h"
#include "job/preview.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/pictures.h"
#include "platform/video_reader.h"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

std::string clip(const std::string& name) {
    const char* dir = std::getenv("KOLVEX_CLIPS");
    return (fs::path(dir ? dir : "clips") / name).string();
}

std::string media(const std::string& name) {
    const char* dir = std::getenv("KOLVEX_MEDIA");
    return (fs::path(dir ? dir : "media") / name).string();
}

// The frame of `movie` nearest `t`, upright, scaled to width × height as shown.
RgbaImage8 frameAt(const std::string& movie, double t, int width, int height) {
    const AssetInfo asset = openAsset(movie);
    const VideoTrack& track = asset.videoTracks.at(0);
    VideoReader reader(asset, track);
    std::optional<VideoFrame> best;
    while (std::optional<VideoFrame> f = reader.next()) {
        if (!best || std::abs(f->time() - t) < std::abs(best->time() - t)) best = std::move(f);
        else if (f->time() > t) break;
    }
    EXPECT_TRUE(best) << movie;
    if (!best) return {};
    const bool sideways = turnsSideways(track.preferredTransform);
    return uprightRgba(best->image(), track.preferredTransform, sideways ? height : width,
                       sideways ? width : height);
}

// Mean absolute difference per channel (R, G, B), in 8-bit code values.
std::array<double, 3> meanDifference(const RgbaImage8& a, const RgbaImage8& b) {
    std::array<double, 3> sum{0, 0, 0};
    const std::size_t n = std::size_t(a.width) * a.height;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) sum[c] += std::abs(int(a.pixels[4 * i + c]) - int(b.pixels[4 * i + c]));
    for (double& s : sum) s /= double(n);
    return sum;
}

double meanLuma(const RgbaImage8& im) {
    double sum = 0;
    const std::size_t n = std::size_t(im.width) * im.height;
    for (std::size_t i = 0; i < n; ++i)
        sum += 0.2126 * im.pixels[4 * i] + 0.7152 * im.pixels[4 * i + 1] + 0.0722 * im.pixels[4 * i + 2];
    return sum / double(n);
}

class Preview : public testing::Test {
protected:
    void SetUp() override {
        out = fs::temp_directory_path() / ("kolvex-preview-" + std::to_string(::getpid()));
        fs::create_directories(out);
    }
    void TearDown() override { fs::remove_all(out); }
    fs::path out;
};

// The "Corrected" picture is the frame the conversion writes at the same
// time, within 3 of 255 per channel on average: the plan from a few small
// keyframes differs only a little from the full first pass.
TEST_F(Preview, CorrectedPictureIsTheConversionsFrame) {
    struct Case {
        std::string path;
        Look look;
        Scene scene;
    };
    const Case cases[] = {
        {clip("uniform_warm.mp4"), Look::normal, Scene::everyday},
        {clip("uniform_hlg.mov"), Look::hlg, Scene::everyday},
        {clip("uniform_hlg.mov"), Look::normal, Scene::everyday},    // brought to SDR first
        {clip("snow_sky.mp4"), Look::normal, Scene::snow},
        {media("android14-hevc-hlg.mp4"), Look::hlg, Scene::everyday},
        {media("android14-hevc-hlg.mp4"), Look::normal, Scene::everyday},
        {media("iphone6-h264-gps-rot90.mov"), Look::normal, Scene::everyday},  // turned, four keyframes
        {media("iphone6-h264-gps-rot90.mov"), Look::slog3cine, Scene::everyday},  // forced to a log look
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::string(caseName(c.look)));
        const PreviewPictures p = ClipPreview(c.path).pictures(c.look, c.scene);
        ASSERT_GT(p.corrected.width, 0);
        EXPECT_EQ(p.corrected.width, p.asFilmed.width);
        EXPECT_EQ(p.corrected.height, p.asFilmed.height);

        ColourJob job(c.path, c.look, c.scene);
        job.outFile = (out / "converted.mov").string();
        fs::remove(*job.outFile);
        const RgbaImage8 written = frameAt(job.run(), p.t, p.corrected.width, p.corrected.height);
        ASSERT_EQ(written.width, p.corrected.width);
        ASSERT_EQ(written.height, p.corrected.height);
        const std::array<double, 3> d = meanDifference(p.corrected, written);
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(d[ch], 3.0) << "channel " << ch;
        std::printf("%s %s: difference %.2f %.2f %.2f, luma %.1f (as filmed %.1f)\n", c.path.c_str(),
                    caseName(c.look).data(), d[0], d[1], d[2], meanLuma(p.corrected), meanLuma(p.asFilmed));
    }
}

// Changing the look of a log clip changes the corrected picture at once and
// visibly; the picture as filmed stays what the file shows.
TEST(PreviewLooks, LogLookAgainstNormal) {
    const std::string path = clip("slog3_street.mp4");
    const Look detected = readClipInfo(path).detected;
    ASSERT_EQ(detected, Look::slog3cine);
    const ClipPreview preview(path);
    const PreviewPictures log = preview.pictures(detected, Scene::everyday);
    const PreviewPictures normal = preview.pictures(Look::normal, Scene::everyday);
    EXPECT_EQ(log.asFilmed.pixels, normal.asFilmed.pixels);
    // Both looks are exposed to the same display targets, so the mean luma
    // moves little (135.6 against 136.7 here); the colours and the contrast
    // are what differ.
    const std::array<double, 3> d = meanDifference(log.corrected, normal.corrected);
    EXPECT_GT(std::max({d[0], d[1], d[2]}), 10.0) << d[0] << " " << d[1] << " " << d[2];
    EXPECT_EQ(log.look, Look::slog3cine);
    EXPECT_EQ(normal.look, Look::normal);

    // An HLG clip reads differently for HDR looks; the picture as filmed is
    // the SDR one whatever the look.
    const ClipPreview hlg(clip("uniform_hlg.mov"));
    const PreviewPictures asHlg = hlg.pictures(Look::hlg, Scene::everyday);
    const PreviewPictures asNormal = hlg.pictures(Look::normal, Scene::everyday);
    EXPECT_EQ(asHlg.asFilmed.pixels, asNormal.asFilmed.pixels);
    EXPECT_NE(asHlg.corrected.pixels, asNormal.corrected.pixels);
}

// Pictures are upright and keep the clip's aspect ratio: the kept keyframes
// fit the row's size, a larger view is decoded afresh up to the clip's own size.
TEST(PreviewLooks, Sizes) {
    struct Case {
        std::string path;
        int fitWidth, fitHeight;  // 0: the kept keyframes
        int width, height;
    };
    const Case cases[] = {
        {media("android14-hevc-hlg.mp4"), 0, 0, 320, 180},
        {media("android14-hevc-hlg.mp4"), 960, 540, 960, 540},
        {media("iphone6-h264-gps-rot90.mov"), 0, 0, 136, 240},     // 568 × 320 stored, shown upright
        {media("iphone6-h264-gps-rot90.mov"), 960, 540, 304, 540},
        {clip("uniform_warm.mp4"), 960, 540, 320, 180},             // never larger than the clip
        {clip("ts_cut.mts"), 0, 0, 160, 90},                        // cut mid-GOP: from its keyframes
        {media("sony-ilce7m3-avchd.mts"), 0, 0, 320, 180},          // its one keyframe coded as two fields
        {clip("ts_cut.mts"), 960, 540, 160, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.fitWidth));
        const ClipPreview preview(c.path);
        for (Look look : {Look::normal, Look::hlg}) {
            const PreviewPictures p = c.fitWidth ? preview.pictures(look, Scene::everyday, c.fitWidth, c.fitHeight)
                                                 : preview.pictures(look, Scene::everyday);
            EXPECT_EQ(p.asFilmed.width, c.width);
            EXPECT_EQ(p.asFilmed.height, c.height);
            EXPECT_EQ(p.corrected.width, c.width);
            EXPECT_EQ(p.corrected.height, c.height);
            EXPECT_EQ(p.corrected.pixels.size(), std::size_t(4) * c.width * c.height);
        }
    }
}

TEST(PreviewLooks, FileWithoutVideoFails) {
    EXPECT_THROW(ClipPreview(clip("audio_only.mp4")), Error);
    EXPECT_THROW(ClipPreview(clip("no_such_file.mp4")), Error);
}

}  // namespace
}  // namespace kolvex
