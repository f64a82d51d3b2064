// SPDX-License-Identifier: GPL-3.0-or-later
// The real phone and camera files, and the malformed ones: each opens and
// decodes, or fails with a clear error; never a crash.
#include <cmath>

#include "platform/asset.h"
#include "platform/error.h"
#include "platform/still_frames.h"
#include "platform/video_reader.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

// Identifiers are compared in lower case and "model" may stand anywhere in them. When several
// entries match, the last one with a string value wins. Without a match the result is empty, which
// is what the rows with "" for a model expect.
std::string modelOf(const AssetInfo& a) {
    std::string model;
    for (const auto& m : a.metadata) {
        std::string id = m.identifier;
        std::transform(id.begin(), id.end(), id.begin(), ::tolower);
        if (id.find("model") != std::string::npos && m.stringValue) model = *m.stringValue;
    }
    return model;
}

// One row of the table below: a file of the media folder and what opening and fully reading it
// must give.
struct Known {
    const char* file;
    TransferFunction transfer;
    const char* model;
    Transform transform;
    size_t videos;
    int frames;  // every frame of the first video track (the edit list drops one of the iPhone 14's five)
};

class KnownFile : public ::testing::TestWithParam<Known> {};

// The track count is asserted first because the lines after it index track 0, the only track that
// is decoded even when the file has two.
TEST_P(KnownFile, ReadsBackWhatTheCameraWrote) {
    const Known& k = GetParam();
    const AssetInfo a = openAsset((mediaDir() / k.file).string());
    ASSERT_EQ(a.videoTracks.size(), k.videos);
    const VideoTrack& v = a.videoTracks[0];
    EXPECT_EQ(v.transfer, k.transfer);
    EXPECT_EQ(modelOf(a), k.model);
    EXPECT_EQ(v.preferredTransform, k.transform);
    VideoReader r(a, v);
    int frames = 0;
    // Starts below zero so that a first frame at time 0 passes the strict comparison; two frames
    // with equal times fail it.
    double last = -1;
    while (std::optional<VideoFrame> f = r.next()) {
        EXPECT_GT(f->time(), last);
        last = f->time();
        ++frames;
    }
    // The loop also ends when reading fails, so the status has to tell a full read from a broken
    // one.
    EXPECT_EQ(r.status(), VideoReader::Status::completed);
    EXPECT_EQ(frames, k.frames);
}

// The determinant tells a turn from a reflection: quarter gives 0·0 − 1·(−1) = 1, mirrored gives
// 0·0 − 1·1 = −1.
const Transform none{}, quarter{0, 1, -1, 0}, half{-1, 0, 0, -1}, mirrored{0, 1, 1, 0};
INSTANTIATE_TEST_SUITE_P(
    Media, KnownFile,
    ::testing::Values(Known{"iphone14pro-hevc-hlg-dv84-rot90.mov", TransferFunction::hlg, "iPhone 14 Pro", quarter, 1, 4},
                      Known{"iphonex-h264-p3-meta.mov", TransferFunction::other, "iPhone X", none, 1, 30},
                      Known{"iphone6-h264-gps-rot90.mov", TransferFunction::other, "iPhone 6", quarter, 1, 120},
                      Known{"android14-hevc-hlg.mp4", TransferFunction::hlg, "", none, 1, 9},
                      Known{"hevc-pq-hdr10.mp4", TransferFunction::pq, "", none, 1, 28},
                      Known{"pixel7-h264-rot180.mp4", TransferFunction::other, "", half, 1, 36},
                      Known{"rotate-and-reflect.mp4", TransferFunction::other, "", mirrored, 1, 30},
                      Known{"pixel-motionphoto-2-hevc-tracks.mp4", TransferFunction::other, "", quarter, 2, 58},
                      Known{"sony-ilce7m2-xavcs-nrtxml.mp4", TransferFunction::other, "", none, 1, 24}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in these names, so
        // "iphonex-h264-p3-meta.mov" becomes "iphonex_h264_p3_meta_mov". They must also stay
        // unique after the replacement.
        std::string n = info.param.file;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        return n;
    });

// Every file of the folder: opened, every frame decoded and a still taken, or
// an Error whose description names the file.
TEST(Media, EveryFileDecodesOrFailsClearly) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(mediaDir()))
        if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    // Directory iteration has no set order; sorting keeps the printed list the same from run to
    // run.
    std::sort(files.begin(), files.end());
    // Without a minimum, an empty or partly filled folder would pass with little or nothing
    // tested.
    ASSERT_GE(files.size(), 25u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string path = file.string();
        std::string outcome;
        try {
            const AssetInfo a = openAsset(path);
            if (a.videoTracks.empty()) {
                outcome = "no video";
            } else {
                VideoReader r(a, a.videoTracks[0]);
                int frames = 0;
                while (r.next()) ++frames;
                // A failure during decoding ends the loop and shows in the status and error(), so
                // it is checked here as well as in the catch below.
                if (r.status() == VideoReader::Status::failed) {
                    ASSERT_TRUE(r.error());
                    EXPECT_NE(r.error()->description().find(path), std::string::npos) << r.error()->description();
                    outcome = "read failed: " + r.error()->description();
                } else {
                    EXPECT_EQ(r.status(), VideoReader::Status::completed);
                    EXPECT_GT(frames, 0);
                    outcome = std::to_string(frames) + " frames";
                }
                // Tried after a failed read too; an Error thrown here is held to the same rule by
                // the catch.
                StillFrameGenerator g(a, 160, 160, {.tolerance = 1.0});
                const std::optional<RgbaImage8> still = g.imageAt(a.duration / 2);
                if (still) {
                    // Four bytes a pixel with no row padding: 160 × 90 would be 57600 bytes.
                    EXPECT_EQ(still->pixels.size(), size_t(still->width) * still->height * 4);
                }
                // A missing still is only noted in the printed outcome, not counted as a failure.
                outcome += still ? ", still" : ", no still";
            }
        } catch (const Error& e) {
            // Only Error is accepted; an exception of another type leaves the loop and fails the
            // test.
            EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
            outcome = "error: " + e.description();
        }
        std::printf("%-42s %s\n", file.filename().c_str(), outcome.c_str());
    }
}

}  // namespace
}  // namespace kolvex
