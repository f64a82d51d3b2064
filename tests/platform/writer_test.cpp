// Writing movies: what a written movie holds, read back with ffprobe and with
// our own reader, and how the temporary file becomes the final one.
#include <signal.h>
#include <sys/resource.h>

#include <cmath>

#include "platform/asset.h"
#include "platform/error.h"
#include "platform/movie_writer.h"
#include "platform/video_reader.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;
using nlohmann::json;

VideoSettings settingsFor(const VideoTrack& t, OutputCodec codec, int64_t bitRate = 0) {
    return {codec, t.naturalWidth, t.naturalHeight, bitRate, int(std::lround(t.nominalFrameRate))};
}

// Decodes the source, copies every picture into the writer's frames, writes
// them at their source times, and names the result `final` (in `folder`).
std::string transcode(const std::string& source, const fs::path& folder, OutputCodec codec, int64_t bitRate = 0,
                      std::optional<double> limit = std::nullopt) {
    const AssetInfo a = openAsset(source);
    const VideoTrack& t = a.videoTracks.at(0);
    MovieWriter w(folder.string(), a, t, settingsFor(t, codec, bitRate), true);
    VideoReader r(a, t, ReaderOptions{.maxSeconds = limit});
    while (std::optional<VideoFrame> f = r.next()) {
        OutputFrame out = w.newFrame();
        copyPicture(f->image(), out.image());
        w.appendVideo(std::move(out), f->pts());
    }
    EXPECT_NE(r.status(), VideoReader::Status::failed);
    w.finish(limit ? std::optional<int64_t>(t.pts(*limit)) : std::nullopt);
    return w.commit([&] { return (folder / ("out_" + fs::path(source).stem().string() + ".mov")).string(); });
}

const json* streamOf(const json& probe, const std::string& type) {
    for (const auto& s : probe["streams"])
        if (s["codec_type"] == type) return &s;
    return nullptr;
}

std::vector<double> packetTimes(const json& probe, int stream) {
    std::vector<double> t;
    for (const auto& p : probe["packets"])
        if (p["stream_index"] == stream) t.push_back(std::stod(p["pts_time"].get<std::string>()));
    std::sort(t.begin(), t.end());
    return t;
}

std::vector<std::string> packetHashes(const json& probe, int stream) {
    std::vector<std::string> h;
    for (const auto& p : probe["packets"])
        if (p["stream_index"] == stream) h.push_back(p["data_hash"].get<std::string>() + "@" + p["pts_time"].get<std::string>());
    return h;
}

const std::string packets = "-show_packets -show_data_hash MD5";

struct WriteCase {
    const char* clip;
    OutputCodec codec;
    const char* name;
    const char* profile;
    const char* pixelFormat;  // as decoded: FFmpeg decodes 4444 at 12 bits
    const char* tag;
    int64_t bitRate;
};

class WriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTest, MovieReadsBackWithItsFormatTimesAndAudio) {
    const WriteCase& c = GetParam();
    ScratchDir dir;
    const std::string src = clip(c.clip);
    const std::string written = transcode(src, dir.path, c.codec, c.bitRate);
    EXPECT_EQ(dir.names(), std::vector<std::string>{fs::path(written).filename().string()});

    const json in = ffprobe(src, packets), out = ffprobe(written, packets);
    ASSERT_TRUE(out.contains("streams")) << written;
    const json* v = streamOf(out, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["codec_name"], c.name);
    EXPECT_EQ((*v)["profile"], c.profile);
    EXPECT_EQ((*v)["pix_fmt"], c.pixelFormat);
    EXPECT_EQ((*v)["codec_tag_string"], c.tag);
    EXPECT_EQ((*v)["color_primaries"], "bt709");
    EXPECT_EQ((*v)["color_transfer"], "bt709");
    EXPECT_EQ((*v)["color_space"], "bt709");
    EXPECT_EQ((*v)["color_range"], "tv");
    if (c.bitRate) EXPECT_NEAR(std::stod((*v)["bit_rate"].get<std::string>()), double(c.bitRate), 0.2 * c.bitRate);
    EXPECT_EQ(out["format"]["format_name"], "mov,mp4,m4a,3gp,3g2,mj2");

    // The same frame times, and the first audio track packet for packet.
    EXPECT_EQ(packetTimes(out, (*v)["index"]), packetTimes(in, (*streamOf(in, "video"))["index"]));
    const json* ai = streamOf(in, "audio");
    const json* ao = streamOf(out, "audio");
    ASSERT_EQ(bool(ai), bool(ao));
    if (ai) {
        EXPECT_EQ(packetHashes(out, (*ao)["index"]), packetHashes(in, (*ai)["index"]));
        EXPECT_EQ((*ao)["codec_name"], (*ai)["codec_name"]);
    }
    size_t audioStreams = 0;
    for (const auto& s : out["streams"]) audioStreams += s["codec_type"] == "audio";
    EXPECT_EQ(audioStreams, ai ? 1u : 0u);

    // Our own reader gets the pictures back close to what was written.
    const AssetInfo a = openAsset(written), s = openAsset(src);
    VideoReader ra(a, a.videoTracks.at(0)), rs(s, s.videoTracks.at(0));
    std::optional<VideoFrame> fa = ra.next(), fs = rs.next();
    ASSERT_TRUE(fa && fs);
    const YuvImage &ia = fa->image(), &is = fs->image();
    ASSERT_EQ(bool(ia.data[3]), bool(is.data[3]));  // alpha kept where the source has it
    for (int plane : {0, 3}) {
        if (!is.data[plane]) continue;
        double error = 0;
        for (int y = 0; y < is.height; ++y)
            for (int x = 0; x < is.width; ++x) {
                const double va =
                    reinterpret_cast<const uint16_t*>(ia.data[plane] + y * ia.stride[plane])[x] / double(1 << ia.bitDepth);
                const double vs = (is.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(is.data[plane] + y * is.stride[plane])[x]
                                                   : is.data[plane][y * is.stride[plane] + x]) /
                                  double(1 << is.bitDepth);
                error += std::abs(va - vs);
            }
        EXPECT_LT(error / (is.width * is.height), 0.02) << "plane " << plane;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, WriteTest,
    ::testing::Values(
        // x265 reaches 300 kbit/s on this small, simple clip; higher rates it undershoots.
        WriteCase{"h264_aac.mp4", OutputCodec::hevcMain10, "hevc", "Main 10", "yuv420p10le", "hvc1", 300000},
        WriteCase{"two_audio.mp4", OutputCodec::hevcMain10, "hevc", "Main 10", "yuv420p10le", "hvc1", 0},
        WriteCase{"prores_hq.mov", OutputCodec::prores422hq, "prores", "HQ", "yuv422p10le", "apch", 0},
        WriteCase{"prores_hq.mov", OutputCodec::prores422proxy, "prores", "Proxy", "yuv422p10le", "apco", 0},
        WriteCase{"prores_4444xq.mov", OutputCodec::prores4444, "prores", "4444", "yuv444p12le", "ap4h", 0},
        WriteCase{"prores_4444_alpha.mov", OutputCodec::prores4444, "prores", "4444", "yuva444p12le", "ap4h", 0},
        WriteCase{"hevc_hlg.mov", OutputCodec::hevcMain10, "hevc", "Main 10", "yuv420p10le", "hvc1", 0}),
    [](const auto& info) {
        std::string n = info.param.clip + std::string("_") + info.param.tag;
        std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
        return n;
    });

TEST(Writer, KeepsRotationAndMetadata) {
    ScratchDir dir;
    const std::string rotated = transcode(clip("rotated.mp4"), dir.path, OutputCodec::hevcMain10);
    EXPECT_EQ(openAsset(rotated).videoTracks.at(0).preferredTransform, (Transform{0, 1, -1, 0}));
    const json probe = ffprobe(rotated);
    const json* v = streamOf(probe, "video");
    ASSERT_TRUE(v && (*v).contains("side_data_list"));
    EXPECT_EQ((*v)["side_data_list"][0]["rotation"], -90);

    const std::string meta = transcode(clip("meta.mov"), dir.path, OutputCodec::hevcMain10);
    const json tags = ffprobe(meta)["format"]["tags"];
    EXPECT_EQ(tags.value("com.apple.quicktime.make", ""), "Kolvex");
    EXPECT_EQ(tags.value("com.apple.quicktime.model", ""), "Test Cam 1");
    EXPECT_EQ(tags.value("com.apple.quicktime.creationdate", ""), "2026-01-02T03:04:05+0000");
    EXPECT_EQ(tags.value("com.apple.quicktime.location.ISO6709", ""), "+48.8577+002.2950+035.000/");
}

TEST(Writer, TimeLimitEndsVideoAndAudio) {
    ScratchDir dir;
    const std::string src = clip("h264_aac.mp4");
    const std::string written = transcode(src, dir.path, OutputCodec::hevcMain10, 0, 1.0);
    const json in = ffprobe(src, packets), out = ffprobe(written, packets);
    const std::vector<double> video = packetTimes(out, (*streamOf(out, "video"))["index"]);
    ASSERT_FALSE(video.empty());
    EXPECT_LE(video.back(), 1.0);
    EXPECT_GT(video.back(), 0.95);
    std::vector<std::string> expected = packetHashes(in, (*streamOf(in, "audio"))["index"]);
    const std::vector<std::string> audio = packetHashes(out, (*streamOf(out, "audio"))["index"]);
    ASSERT_LT(audio.size(), expected.size());
    expected.resize(audio.size());
    EXPECT_EQ(audio, expected);  // a prefix of the source's audio
    EXPECT_LE(std::stod(audio.back().substr(audio.back().find('@') + 1)), 1.0);
    EXPECT_GT(std::stod(audio.back().substr(audio.back().find('@') + 1)), 0.95);
}

TEST(Writer, WritesUnderAHiddenTemporaryName) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("h264_aac.mp4"));
    const VideoTrack& t = a.videoTracks.at(0);
    {
        MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::hevcMain10), true);
        const fs::path temp = w.temporaryPath();
        EXPECT_EQ(temp.parent_path(), dir.path);
        EXPECT_EQ(temp.filename().string().front(), '.');
        EXPECT_EQ(temp.extension(), ".kolvex-part");
        EXPECT_EQ(dir.names(), std::vector<std::string>{temp.filename().string()});
        OutputFrame f = w.newFrame();
        EXPECT_EQ(f.image().bitDepth, 10);
        EXPECT_EQ(f.image().matrix, YuvMatrix::bt709);
        EXPECT_FALSE(f.image().fullRange);
        w.appendVideo(std::move(f), 0);
        // Abandoned before it is finished: nothing stays behind.
    }
    EXPECT_TRUE(dir.names().empty());
}

// The final name is never taken from a file that is there, even one that
// appears between asking for the name and giving it.
TEST(Writer, CommitNeverReplacesAFile) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("prores_hq.mov"));
    const VideoTrack& t = a.videoTracks.at(0);
    MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::prores422hq), false);
    OutputFrame f = w.newFrame();
    w.appendVideo(std::move(f), 0);
    w.finish();
    const fs::path first = dir.path / "clip_color.mov", second = dir.path / "clip_color_2.mov";
    int asked = 0;
    const std::string result = w.commit([&] {
        if (++asked == 1) {
            write(first, "someone else's");
            return first.string();
        }
        return second.string();
    });
    EXPECT_EQ(result, second.string());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(contents(first.string()), "someone else's");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"clip_color.mov", "clip_color_2.mov"}));
    EXPECT_EQ(openAsset(second.string()).videoTracks.at(0).prores, ProResFlavour::hq);
}

// A write that fails (here: the file may not grow past 64 KiB) throws a
// clear error and leaves nothing in the folder.
TEST(Writer, FailedWriteLeavesNoFile) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("prores_hq.mov"));
    const VideoTrack& t = a.videoTracks.at(0);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, SIG_IGN);
    std::optional<Error> failure;
    {
        MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::prores422hq), true);
        rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        try {
            for (int i = 0; i < 25; ++i) {
                OutputFrame f = w.newFrame();
                w.appendVideo(std::move(f), i);
            }
            w.finish();
        } catch (const Error& e) {
            failure = e;
        }
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->description().find(dir.path.string()), std::string::npos) << failure->description();
    EXPECT_NE(failure->description().find("too large"), std::string::npos) << failure->description();
    EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace kolvex
