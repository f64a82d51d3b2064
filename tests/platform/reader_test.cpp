// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding every frame in presentation order with its time, and the colour
// of what the grade receives.
#include <array>
#include <cmath>

#include "colour/grade.h"
#include "platform/asset.h"
#include "platform/still_frames.h"
#include "platform/video_reader.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

struct Decoded {
    std::vector<int64_t> pts;
    std::vector<double> times;
    YuvImage first;
    VideoReader::Status status;
};

Decoded decodeAll(const std::string& path, ReaderOptions options = {}) {
    const AssetInfo a = openAsset(path);
    VideoReader r(a, a.videoTracks.at(0), options);
    Decoded d;
    while (std::optional<VideoFrame> f = r.next()) {
        if (d.pts.empty()) d.first = f->image();
        d.pts.push_back(f->pts());
        d.times.push_back(f->time());
        EXPECT_NEAR(f->time(), double(f->pts()) * r.timeBaseNum() / r.timeBaseDen(), 1e-9);
    }
    d.status = r.status();
    return d;
}

// The presentation times ffprobe finds in the packets of the first video stream.
std::vector<int64_t> packetTimes(const std::string& path) {
    const nlohmann::json j = ffprobe(path, "-select_streams v:0 -show_entries packet=pts");
    std::vector<int64_t> pts;
    for (const auto& p : j["packets"]) pts.push_back(p["pts"].get<int64_t>());
    std::sort(pts.begin(), pts.end());
    return pts;
}

struct ReadCase {
    const char* clip;
    int bitDepth, log2ChromaW, log2ChromaH;
    YuvMatrix matrix;
    Transfer transfer = Transfer::sdr;
    bool bt2020 = false;
};

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, EveryFrameInOrderWithItsTime) {
    const ReadCase& c = GetParam();
    const Decoded d = decodeAll(clip(c.clip));
    EXPECT_EQ(d.status, VideoReader::Status::completed);
    EXPECT_EQ(d.pts, packetTimes(clip(c.clip)));  // all of them, ascending
    ASSERT_FALSE(d.pts.empty());
    EXPECT_EQ(d.first.width, 320);
    EXPECT_EQ(d.first.height, 180);
    EXPECT_EQ(d.first.bitDepth, c.bitDepth);
    EXPECT_EQ(d.first.log2ChromaW, c.log2ChromaW);
    EXPECT_EQ(d.first.log2ChromaH, c.log2ChromaH);
    EXPECT_EQ(d.first.matrix, c.matrix);
    EXPECT_EQ(d.first.signal.transfer, c.transfer);
    EXPECT_EQ(d.first.signal.bt2020, c.bt2020);
    EXPECT_FALSE(d.first.fullRange);
    EXPECT_EQ(d.first.data[3], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ReadTest,
    ::testing::Values(
        // Untagged SD pictures are BT.601.
        ReadCase{"h264_aac.mp4", 8, 1, 1, YuvMatrix::bt601},
        ReadCase{"rotated.mp4", 8, 1, 1, YuvMatrix::bt601},
        ReadCase{"prores_hq.mov", 10, 1, 0, YuvMatrix::bt601},
        ReadCase{"prores_4444xq.mov", 12, 0, 0, YuvMatrix::bt601},
        // HDR as the stream holds it, with its signal: the grade converts it.
        ReadCase{"hevc_hlg.mov", 10, 1, 1, YuvMatrix::bt2020, Transfer::hlg, true},
        ReadCase{"hevc_pq.mov", 10, 1, 1, YuvMatrix::bt2020, Transfer::pq, true}),
    [](const auto& info) {
        std::string n = info.param.clip;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        return n;
    });

TEST(Reader, TimesOfTheFrames) {
    const Decoded d = decodeAll(clip("h264_aac.mp4"));
    ASSERT_EQ(d.times.size(), 90u);  // 3 s at 29.97
    for (size_t i = 0; i < d.times.size(); ++i) EXPECT_NEAR(d.times[i], i * 1001 / 30000.0, 1e-6);
}

TEST(Reader, FastModeDecodesTheSameFrames) {
    EXPECT_EQ(decodeAll(clip("h264_aac.mp4"), {.fast = true}).pts, decodeAll(clip("h264_aac.mp4")).pts);
}

// A digest of a picture's samples, to tell pictures apart.
uint64_t digest(const YuvImage& im) {
    uint64_t h = 1469598103934665603ull;
    const int bytes = im.bitDepth > 8 ? 2 : 1;
    for (int p = 0; p < 3; ++p) {
        const int w = (p ? im.width >> im.log2ChromaW : im.width) * bytes;
        const int rows = p ? im.height >> im.log2ChromaH : im.height;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) h = (h ^ im.data[p][y * im.stride[p] + x]) * 1099511628211ull;
    }
    return h;
}

// Every n-th frame, chosen by its packet so that the others are skipped or
// decoded only as references: the same frames, times and pictures as every
// n-th of a full read — with B-frames (H.264, HEVC), pictures that stand alone
// (ProRes), frames before an edit's start, fragments, a maximum length, and
// fields split into frames (chosen by count).
TEST(Reader, EveryNthFrameIsTheNthOfAFullRead) {
    struct Case {
        std::string path;
        int every;
        std::optional<double> maxSeconds;
    };
    const std::vector<Case> cases = {
        {clip("h264_aac.mp4"), 15, std::nullopt}, {clip("h264_aac.mp4"), 2, 1.5},
        {clip("hevc_hlg.mov"), 3, std::nullopt},  {clip("prores_hq.mov"), 3, std::nullopt},
        {clip("late_start.mp4"), 5, std::nullopt}, {clip("fragmented.mp4"), 5, std::nullopt},
        {(mediaDir() / "sony-ilce7m3-avchd.mts").string(), 3, std::nullopt},
        {(mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(), 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " every " + std::to_string(c.every));
        const AssetInfo a = openAsset(c.path);
        std::vector<std::pair<int64_t, uint64_t>> all, chosen;
        for (int every : {1, c.every}) {
            VideoReader r(a, a.videoTracks.at(0), {.maxSeconds = c.maxSeconds, .every = every});
            std::vector<std::pair<int64_t, uint64_t>>& out = every == 1 ? all : chosen;
            while (std::optional<VideoFrame> f = r.next()) out.emplace_back(f->pts(), digest(f->image()));
            EXPECT_EQ(r.status(), VideoReader::Status::completed);
        }
        std::vector<std::pair<int64_t, uint64_t>> expected;
        for (size_t i = 0; i < all.size(); i += size_t(c.every)) expected.push_back(all[i]);
        ASSERT_GT(expected.size(), 1u);
        EXPECT_EQ(chosen, expected);
    }
}

// Frames asked for without their picture keep their times and skip the
// resizing; those with it are the pictures a full read gives.
TEST(Reader, FramesWithoutPicture) {
    const AssetInfo a = openAsset(clip("hevc_hlg.mov"));
    const auto planes = [](const YuvImage& im) {
        std::string bytes;
        for (int p = 0; p < 3; ++p) {
            const int h = p ? (im.height + (1 << im.log2ChromaH) - 1) >> im.log2ChromaH : im.height;
            const int w = (p ? (im.width + (1 << im.log2ChromaW) - 1) >> im.log2ChromaW : im.width) *
                          (im.bitDepth > 8 ? 2 : 1);
            for (int y = 0; y < h; ++y) bytes.append(reinterpret_cast<const char*>(im.data[p] + y * im.stride[p]), w);
        }
        return bytes;
    };
    const ReaderOptions small{.fitWidth = 160, .fitHeight = 90};
    std::vector<std::pair<int64_t, std::string>> all;
    VideoReader r1(a, a.videoTracks.at(0), small);
    while (std::optional<VideoFrame> f = r1.next()) {
        EXPECT_EQ(f->image().width, 160);
        EXPECT_EQ(f->image().signal.transfer, Transfer::hlg);  // resized, still HLG
        all.emplace_back(f->pts(), planes(f->image()));
    }
    EXPECT_EQ(r1.status(), VideoReader::Status::completed);
    ASSERT_GT(all.size(), 3u);

    VideoReader some(a, a.videoTracks.at(0), small);
    for (size_t i = 0; i < all.size(); ++i) {
        const bool picture = i % 3 == 0;
        std::optional<VideoFrame> f = some.next(picture);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->pts(), all[i].first);
        if (picture) {
            EXPECT_EQ(planes(f->image()), all[i].second);
        } else {
            EXPECT_EQ(f->image().width, 320);  // as decoded
        }
    }
    EXPECT_FALSE(some.next());
}

// Mean of a plane's samples, as a share of the 10-bit (or 8-bit) code range.
double mean(const YuvImage& im, int plane) {
    const int w = plane ? (im.width + (1 << im.log2ChromaW) - 1) >> im.log2ChromaW : im.width;
    const int h = plane ? (im.height + (1 << im.log2ChromaH) - 1) >> im.log2ChromaH : im.height;
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            sum += im.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(im.data[plane] + y * im.stride[plane])[x]
                                   : im.data[plane][y * im.stride[plane] + x];
    return sum / (double(w) * h) / double(1 << im.bitDepth);
}

// `im` as the grade of a look that is not HDR receives it (BT.709, 10-bit 4:4:4).
struct Bt709Picture {
    explicit Bt709Picture(const YuvImage& src) : samples(3 * size_t(src.width) * size_t(src.height)) {
        image.width = src.width, image.height = src.height, image.bitDepth = 10;
        image.log2ChromaW = image.log2ChromaH = 0;
        for (int p = 0; p < 3; ++p) {
            image.data[p] = reinterpret_cast<uint8_t*>(samples.data() + size_t(p) * src.width * src.height);
            image.stride[p] = 2 * src.width;
        }
        convertToBt709(src, image);
    }
    std::vector<uint16_t> samples;
    YuvImage image;
};

// A neutral HDR grey stays neutral and lands at a plausible SDR level. HLG
// signal 0.5 shows at about 50 cd/m² on a 1000 cd/m² display (BT.709 signal
// 0.72 on a 100 cd/m² one); PQ signal 0.5 is about 92 cd/m², near SDR white
// (0.96 before the curve rolls it off a little).
TEST(Reader, HdrGreyToneMapsToAPlausibleSdrGrey) {
    struct Case {
        const char* clip;
        double low, high;  // share of the way from video black to white
    };
    for (const Case c : {Case{"hlg_grey.mov", 0.62, 0.8}, Case{"pq_grey.mov", 0.75, 0.95}}) {
        SCOPED_TRACE(c.clip);
        const char* name = c.clip;
        const AssetInfo a = openAsset(clip(name));
        VideoReader r(a, a.videoTracks.at(0));
        std::optional<VideoFrame> f = r.next();
        ASSERT_TRUE(f);
        ASSERT_TRUE(toBt709(Look::normal, f->image().signal));
        const Bt709Picture converted(f->image());
        const YuvImage& im = converted.image;
        EXPECT_NEAR(mean(im, 1), 0.5, 0.01);
        EXPECT_NEAR(mean(im, 2), 0.5, 0.01);
        const double y = (mean(im, 0) * 1024 - 64) / 876;
        EXPECT_GT(y, c.low);
        EXPECT_LT(y, c.high);
    }
}

// Incomplete or disagreeing colour tags. A missing tag is filled from those
// present, and the container's colr box wins over the bitstream: each variant
// of a fully tagged purple reads as the original does, with its signal and
// brought to BT.709 alike (its stills too), and a colr box saying BT.709 over
// an HLG bitstream is BT.709.
TEST(Reader, ColourTagsMissingOrDisagreeing) {
    struct Case {
        const char* clip;
        TransferFunction transfer;
        ColourPrimaries primaries;
        const char* readsLike;  // the fully tagged original; none: nothing to convert
    };
    const Case cases[] = {
        {"purple_hlg_alone.mov", TransferFunction::hlg, ColourPrimaries::bt2020, "purple_hlg.mov"},
        {"purple_2020_alone.mov", TransferFunction::other, ColourPrimaries::bt2020, "purple_sdr2020.mov"},
        {"purple_hlg_colr_only.mov", TransferFunction::hlg, ColourPrimaries::bt2020, "purple_hlg.mov"},
        {"purple_hlg_bits_only.mov", TransferFunction::hlg, ColourPrimaries::bt2020, "purple_hlg.mov"},
        {"purple_colr_sdr_bits_hlg.mov", TransferFunction::other, ColourPrimaries::bt709, nullptr},
    };
    auto firstFrame = [](const std::string& path, bool asBt709) {
        const AssetInfo a = openAsset(path);
        VideoReader r(a, a.videoTracks.at(0));
        std::optional<VideoFrame> f = r.next();
        EXPECT_TRUE(f) << path;
        std::array<double, 3> means{};
        if (!f) return means;
        const YuvImage& stored = f->image();
        EXPECT_EQ(stored.matrix, a.videoTracks[0].primaries != ColourPrimaries::bt2020 ? YuvMatrix::bt709
                                                                                       : YuvMatrix::bt2020) << path;
        EXPECT_EQ(stored.signal.transfer,
                  a.videoTracks[0].transfer == TransferFunction::hlg ? Transfer::hlg : Transfer::sdr) << path;
        EXPECT_EQ(stored.signal.bt2020, a.videoTracks[0].primaries == ColourPrimaries::bt2020) << path;
        const Bt709Picture converted(stored);
        for (int p = 0; p < 3; ++p) means[size_t(p)] = mean(asBt709 ? converted.image : stored, p);
        return means;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        const AssetInfo a = openAsset(clip(c.clip));
        ASSERT_EQ(a.videoTracks.size(), 1u);
        EXPECT_EQ(a.videoTracks[0].transfer, c.transfer);
        EXPECT_EQ(a.videoTracks[0].primaries, c.primaries);
        const std::array<double, 3> converted = firstFrame(clip(c.clip), true);
        const std::array<double, 3> stored = firstFrame(clip(c.clip), false);
        if (c.readsLike) {
            EXPECT_EQ(converted, firstFrame(clip(c.readsLike), true));
            EXPECT_GT(std::abs(converted[2] - stored[2]), 0.01);  // the purple's red moved: it was converted
        } else {
            EXPECT_EQ(converted, stored);
        }
        StillFrameGenerator stills(a, 160, 160);
        EXPECT_TRUE(stills.imageAt(0.1).has_value());
    }
}

// A movie whose index promises more frames than the file holds.
TEST(Reader, TruncatedMediaFailsWithAClearError) {
    ScratchDir dir;
    const std::string bytes = contents(clip("h264_aac_faststart.mp4"));
    const fs::path cut = dir.path / "cut.mp4";
    write(cut, bytes.substr(0, bytes.size() * 2 / 3));
    const AssetInfo a = openAsset(cut.string());
    VideoReader r(a, a.videoTracks.at(0));
    int frames = 0;
    while (r.next()) ++frames;
    EXPECT_GT(frames, 10);
    EXPECT_LT(frames, 90);
    EXPECT_EQ(r.status(), VideoReader::Status::failed);
    ASSERT_TRUE(r.error());
    EXPECT_NE(r.error()->description().find(cut.string()), std::string::npos) << r.error()->description();
}

}  // namespace
}  // namespace kolvex
