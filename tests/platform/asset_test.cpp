// SPDX-License-Identifier: GPL-3.0-or-later
// Opening movies: tracks, colour, rotation, codecs and metadata read back, and
// bad files refused with a clear error.
#include <chrono>
#include <cmath>
#include <fstream>

#include "platform/asset.h"
#include "platform/error.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

struct TrackCase {
    const char* clip;
    size_t videos, audios;
    const char* fourcc;
    ProResFlavour prores;
    TransferFunction transfer;
    ColourPrimaries primaries;
    double fps, duration;
};

class TrackTest : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TrackTest, ReadsTracksAndColour) {
    const TrackCase& c = GetParam();
    const AssetInfo a = openAsset(clip(c.clip));
    EXPECT_EQ(a.path, fs::absolute(clip(c.clip)).lexically_normal().string());
    ASSERT_EQ(a.videoTracks.size(), c.videos);
    ASSERT_EQ(a.audioTracks.size(), c.audios);
    EXPECT_NEAR(a.duration, c.duration, 0.05);
    if (c.videos == 0) return;
    const VideoTrack& v = a.videoTracks[0];
    EXPECT_EQ(fourCCText(v.codecFourCC), c.fourcc);
    EXPECT_EQ(v.prores, c.prores);
    EXPECT_EQ(v.transfer, c.transfer);
    EXPECT_EQ(v.primaries, c.primaries);
    EXPECT_NEAR(v.nominalFrameRate, c.fps, 0.01);
    EXPECT_EQ(v.naturalWidth, 320);
    EXPECT_EQ(v.naturalHeight, 180);
    EXPECT_GT(v.estimatedDataRate, 0);
    EXPECT_EQ(v.preferredTransform, Transform{});
    // Stream indices are those of the file, video and audio in file order.
    std::vector<int> indices;
    for (const auto& t : a.videoTracks) indices.push_back(t.streamIndex);
    for (const auto& t : a.audioTracks) indices.push_back(t.streamIndex);
    std::sort(indices.begin(), indices.end());
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(indices[i], int(i));
}

constexpr double ntsc = 30000.0 / 1001;
INSTANTIATE_TEST_SUITE_P(
    Clips, TrackTest,
    ::testing::Values(
        TrackCase{"h264_aac.mp4", 1, 1, "avc1", ProResFlavour::none, TransferFunction::other, ColourPrimaries::other, ntsc, 3},
        TrackCase{"hevc_hlg.mov", 1, 0, "hvc1", ProResFlavour::none, TransferFunction::hlg, ColourPrimaries::bt2020, ntsc, 1},
        TrackCase{"hevc_pq.mov", 1, 0, "hvc1", ProResFlavour::none, TransferFunction::pq, ColourPrimaries::bt2020, ntsc, 1},
        TrackCase{"prores_hq.mov", 1, 1, "apch", ProResFlavour::hq, TransferFunction::other, ColourPrimaries::other, 25, 1},
        TrackCase{"prores_4444xq.mov", 1, 1, "ap4x", ProResFlavour::p4444xq, TransferFunction::other, ColourPrimaries::other, 25, 1},
        TrackCase{"two_audio.mp4", 1, 2, "avc1", ProResFlavour::none, TransferFunction::other, ColourPrimaries::other, ntsc, 2},
        TrackCase{"audio_only.mp4", 0, 1, "", ProResFlavour::none, TransferFunction::other, ColourPrimaries::other, 0, 1}),
    [](const auto& info) {
        std::string n = info.param.clip;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        return n;
    });

TEST(Asset, RotationFromTheDisplayMatrix) {
    const AssetInfo a = openAsset(clip("rotated.mp4"));
    ASSERT_EQ(a.videoTracks.size(), 1u);
    const VideoTrack& v = a.videoTracks[0];
    EXPECT_EQ(v.preferredTransform, (Transform{0, 1, -1, 0}));
    ASSERT_TRUE(v.displayMatrix);
    EXPECT_EQ((*v.displayMatrix)[1], 0x10000);
    EXPECT_EQ((*v.displayMatrix)[3], int32_t(0xFFFF0000));
    EXPECT_EQ(v.naturalWidth, 320);  // stored size, not the displayed one
    EXPECT_EQ(v.naturalHeight, 180);
}

TEST(Asset, QuickTimeKeysKeepTheirNamesAndOrder) {
    const AssetInfo a = openAsset(clip("meta.mov"));
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& m : a.metadata) items.emplace_back(m.identifier, m.stringValue.value_or("<none>"));
    auto find = [&](const std::string& key) {
        return std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first.find(key) != std::string::npos; });
    };
    const auto model = find("com.apple.quicktime.model"), make = find("com.apple.quicktime.make");
    ASSERT_NE(model, items.end());
    ASSERT_NE(make, items.end());
    EXPECT_EQ(model->second, "Test Cam 1");
    EXPECT_EQ(make->second, "Kolvex");
    EXPECT_LT(make, model);  // as written, and as FFmpeg lists them
    ASSERT_NE(find("com.apple.quicktime.creationdate"), items.end());
    EXPECT_EQ(find("com.apple.quicktime.creationdate")->second, "2026-01-02T03:04:05+0000");
    ASSERT_NE(find("com.apple.quicktime.location.ISO6709"), items.end());
    EXPECT_EQ(find("com.apple.quicktime.location.ISO6709")->second, "+48.8577+002.2950+035.000/");
}

TEST(Asset, AlphaIsSeen) {
    EXPECT_TRUE(openAsset(clip("prores_4444_alpha.mov")).videoTracks.at(0).hasAlpha);
    EXPECT_FALSE(openAsset(clip("prores_4444xq.mov")).videoTracks.at(0).hasAlpha);
}

TEST(Asset, FourCCTextRoundTrips) {
    EXPECT_EQ(fourCCText(fourCC("ap4x")), "ap4x");
    EXPECT_EQ(fourCC("apch"), 0x61706368u);
}

// The description names the file and carries FFmpeg's reason.
void expectError(const std::string& path, const std::string& reason) {
    try {
        openAsset(path);
        ADD_FAILURE() << path << " opened";
    } catch (const Error& e) {
        EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
        EXPECT_NE(e.description().find(reason), std::string::npos) << e.description();
        EXPECT_NE(e.code(), 0);
    }
}

TEST(Asset, BadFilesGiveClearErrors) {
    ScratchDir dir;
    const std::string good = contents(clip("h264_aac.mp4"));
    const fs::path empty = dir.path / "empty.mp4", text = dir.path / "notes.mp4", cut = dir.path / "cut.mp4";
    write(empty, "");
    write(text, "This is not a movie, only text with a movie's name.\n");
    write(cut, good.substr(0, good.size() / 2));  // the index (at the end) is gone
    expectError((dir.path / "missing.mp4").string(), "No such file or directory");
    expectError(empty.string(), "Invalid data found");
    expectError(text.string(), "Invalid data found");
    expectError(cut.string(), "Invalid data found");
}

// Names that look like protocols or FFmpeg syntax are only ever file names.
TEST(Asset, NamesAreNeverProtocols) {
    ScratchDir dir;
    const std::string good = contents(clip("h264_aac.mp4"));
    write(dir.path / "a.mp4", good);
    for (const std::string name : {"concat:a.mp4|a.mp4", "http:x.mp4", "subfile,,start,0,end,0,,:a.mp4", "pipe:0"}) {
        SCOPED_TRACE(name);
        // Nothing by that name yet: not found, although a.mp4 exists.
        expectError((dir.path / name).string(), "No such file or directory");
        write(dir.path / name, good);
        const AssetInfo a = openAsset((dir.path / name).string());
        EXPECT_EQ(a.videoTracks.size(), 1u);
        EXPECT_NEAR(a.duration, 3, 0.05);
    }
    // A relative path is taken relative to the working folder, never as a URL.
    const fs::path here = fs::current_path();
    fs::current_path(dir.path);
    EXPECT_EQ(openAsset("http:x.mp4").path, (dir.path / "http:x.mp4").string());
    fs::current_path(here);
}

// A declared frame size far beyond any camera is refused before decoding.
TEST(Asset, AbsurdFrameSizeIsRefused) {
    ScratchDir dir;
    std::string bytes = contents(clip("h264_aac.mp4"));
    const size_t stsd = bytes.find("stsd");
    const size_t entry = bytes.find("avc1", stsd);
    ASSERT_NE(entry, std::string::npos);
    // Sample entry: 6 reserved, 2 reference index, 16 bytes of versions and
    // qualities, then width and height, 16 bits each.
    bytes[entry + 28] = char(0xC3), bytes[entry + 29] = char(0x50);  // 50000
    bytes[entry + 30] = char(0xC3), bytes[entry + 31] = char(0x50);
    const fs::path huge = dir.path / "huge.mp4";
    write(huge, bytes);
    expectError(huge.string(), "50000");
}

// A file read again is read afresh once it has changed in any way: written
// over in place at the same size, or replaced by another file.
TEST(Asset, AChangedFileIsReadAgain) {
    ScratchDir dir;
    const std::string good = contents(clip("h264_aac.mp4"));
    std::string huge = good;
    const size_t entry = huge.find("avc1", huge.find("stsd"));
    ASSERT_NE(entry, std::string::npos);
    huge[entry + 28] = char(0xC3), huge[entry + 29] = char(0x50);  // width 50000
    const fs::path inPlace = dir.path / "in-place.mp4", replaced = dir.path / "replaced.mp4";
    write(inPlace, good);
    fs::copy_file(clip("prores_hq.mov"), replaced);
    // Files changed this very second are never kept: the clock says these have settled.
    setAssetClock([] { return std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch()).count() + 2'000'000'000; });
    struct Reset {
        ~Reset() { setAssetClock(nullptr); }
    } reset;
    EXPECT_EQ(openAsset(inPlace.string()).videoTracks.at(0).codecFourCC, fourCC("avc1"));
    EXPECT_EQ(openAsset(replaced.string()).videoTracks.at(0).codecFourCC, fourCC("apch"));

    std::fstream(inPlace, std::ios::binary | std::ios::in | std::ios::out) << huge;
    ASSERT_EQ(fs::file_size(inPlace), good.size());
    expectError(inPlace.string(), "50000");
    write(dir.path / "new.mp4", good);
    fs::rename(dir.path / "new.mp4", replaced);
    EXPECT_EQ(openAsset(replaced.string()).videoTracks.at(0).codecFourCC, fourCC("avc1"));
}

}  // namespace
}  // namespace kolvex
