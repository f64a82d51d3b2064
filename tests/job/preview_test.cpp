// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview against what the conversion really writes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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
    const bool sideways = turnsSideways(track.preferredTransform);
    VideoReader reader(asset, track);
    std::optional<VideoFrame> best;
    while (std::optional<VideoFrame> f = reader.next()) {
        if (!best || std::abs(f->time() - t) < std::abs(best->time() - t)) best = std::move(f);
        else if (f->time() > t) break;
    }
    EXPECT_TRUE(best) << movie;
    if (!best) return {};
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

struct WrittenCase {
    std::string path;
    std::optional<Look> look;  // none: the detected one
    Scene scene;
};

// The "Corrected" picture, made from the conversion's own first pass and
// graded at full size, is the frame the conversion writes at the same time,
// within 3 of 255 per channel on average.
void expectCorrectedIsWritten(const std::vector<WrittenCase>& cases, const fs::path& out) {
    for (const WrittenCase& c : cases) {
        const Look look = c.look ? *c.look : readClipInfo(c.path).detected;
        SCOPED_TRACE(c.path + " " + std::string(caseName(look)));
        const ClipPreview preview(c.path);
        const ClipLight light = preview.readTheLight(look, c.scene);
        const PreviewPictures p = preview.pictures(look, c.scene, &light);
        EXPECT_FALSE(p.provisional);
        ASSERT_GT(p.corrected.width, 0);
        EXPECT_EQ(p.corrected.width, p.asFilmed.width);
        EXPECT_EQ(p.corrected.height, p.asFilmed.height);

        ColourJob job(c.path, look, c.scene);
        job.outFile = (out / "converted.mov").string();
        fs::remove(*job.outFile);
        const RgbaImage8 written = frameAt(job.run(), p.t, p.corrected.width, p.corrected.height);
        EXPECT_EQ(job.measurements().size(), light.series.size());
        ASSERT_EQ(written.width, p.corrected.width);
        ASSERT_EQ(written.height, p.corrected.height);
        const std::array<double, 3> d = meanDifference(p.corrected, written);
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(d[ch], 3.0) << "channel " << ch;
        std::printf("%s %s: difference %.2f %.2f %.2f, luma %.1f (as filmed %.1f)\n", c.path.c_str(),
                    caseName(look).data(), d[0], d[1], d[2], meanLuma(p.corrected), meanLuma(p.asFilmed));
    }
}

// Made clips of HDR and snow, and real ones: the GoPro's fine detail forced
// to a log look (a plan of a few keyframes, or a grade of the small picture,
// was up to 17 off there), an HLG phone clip and a turned one.
TEST_F(Preview, CorrectedPictureIsTheConversionsFrame) {
    expectCorrectedIsWritten({{clip("uniform_hlg.mov"), Look::normal, Scene::everyday},  // brought to SDR first
                              {clip("snow_sky.mp4"), std::nullopt, Scene::snow},
                              {media("gopro-hero5-karma.mp4"), Look::slog3cine, Scene::everyday},
                              {media("android14-hevc-hlg.mp4"), std::nullopt, Scene::everyday},
                              {media("iphone6-h264-gps-rot90.mov"), Look::slog3cine, Scene::everyday}},
                             out);
}

// Every real clip of the media folder that has a picture to preview, with
// its detected look and with slog3cine: a long check (every clip converted
// twice), run by bench/preview_accuracy.sh with KOLVEX_EVERY_CLIP set.
TEST_F(Preview, EveryRealClipWithItsLookAndALogLook) {
    if (!std::getenv("KOLVEX_EVERY_CLIP")) GTEST_SKIP() << "set KOLVEX_EVERY_CLIP (bench/preview_accuracy.sh)";
    std::vector<WrittenCase> cases;
    for (const char* name : {"android12-h264-4k60-rot90.mp4", "android14-hevc-hlg.mp4", "gopro-hero5-karma.mp4",
                             "gopro-max-heromode.mp4", "hevc-pq-hdr10.mp4", "iphone14pro-hevc-hlg-dv84-rot90.mov",
                             "iphone6-h264-gps-rot90.mov", "iphonex-h264-p3-meta.mov",
                             "pixel-motionphoto-2-hevc-tracks.mp4", "pixel7-h264-rot180.mp4",
                             "sony-ilce7m2-xavcs-nrtxml.mp4"})
        for (std::optional<Look> look : {std::optional<Look>(), std::optional(Look::slog3cine)})
            cases.push_back({media(name), look, Scene::everyday});
    expectCorrectedIsWritten(cases, out);
}

// Without the first pass (or with one for another look) the pictures come
// from the kept keyframes and say so.
TEST(PreviewLooks, ProvisionalUntilTheFirstPassForTheLookIsThere) {
    const ClipPreview preview(media("gopro-hero5-karma.mp4"));
    const ClipLight light = preview.readTheLight(Look::normal, Scene::everyday);
    EXPECT_TRUE(preview.pictures(Look::normal, Scene::everyday).provisional);
    EXPECT_TRUE(preview.pictures(Look::slog3cine, Scene::everyday, &light).provisional);
    EXPECT_TRUE(preview.pictures(Look::normal, Scene::snow, &light).provisional);
    EXPECT_FALSE(preview.pictures(Look::normal, Scene::everyday, &light).provisional);
    EXPECT_FALSE(preview.pictures(Look::normal, Scene::everyday, 640, 360, &light).provisional);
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
