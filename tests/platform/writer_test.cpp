// SPDX-License-Identifier: GPL-3.0-or-later
// Writing movies: what a written movie holds, read back with ffprobe and with
// our own reader, and how the temporary file becomes the final one.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

#include "colour/grade.h"
#include "platform/asset.h"
#include "platform/boxes.h"
#include "platform/error.h"
#include "platform/movie_writer.h"
#include "platform/video_reader.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;
using nlohmann::json;

VideoSettings settingsFor(const VideoTrack& t, OutputCodec codec, int64_t bitRate = 0,
                          OutputAudio audio = OutputAudio::copy) {
    VideoSettings s{codec, t.naturalWidth, t.naturalHeight, bitRate, int(std::lround(t.nominalFrameRate))};
    s.audio = audio;
    return s;
}

// Decodes the source, copies every picture into the writer's frames, writes
// them at their source times, and names the result `final` (in `folder`).
std::string transcode(const std::string& source, const fs::path& folder, OutputCodec codec, int64_t bitRate = 0,
                      std::optional<double> limit = std::nullopt, OutputAudio audio = OutputAudio::copy) {
    const AssetInfo a = openAsset(source);
    const VideoTrack& t = a.videoTracks.at(0);
    MovieWriter w(folder.string(), a, t, settingsFor(t, codec, bitRate, audio), true);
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

// Each packet's payload and time (seconds after `origin`, to the microsecond).
std::vector<std::string> packetHashes(const json& probe, int stream, double origin = 0) {
    std::vector<std::string> h;
    for (const auto& p : probe["packets"])
        if (p["stream_index"] == stream) {
            char at[32];
            std::snprintf(at, sizeof at, "@%.6f", std::stod(p["pts_time"].get<std::string>()) - origin);
            h.push_back(p["data_hash"].get<std::string>() + at);
        }
    return h;
}

// A transport stream's clock starts anywhere; its movie starts at its first picture.
double movieOrigin(const std::string& src, const json& probe) {
    if (fs::path(src).extension() != ".mts") return 0;
    double first = 1e300;
    for (const auto& p : probe["packets"])
        if (p["codec_type"] == "video" && p.contains("pts_time"))
            first = std::min(first, std::stod(p["pts_time"].get<std::string>()));
    return first;
}

const std::string packets = "-show_packets -show_data_hash MD5";

// A test name made of the letters and digits of `text`.
std::string testName(std::string n) {
    std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(uint8_t(ch)); }, '_');
    return n;
}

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
    if (c.bitRate) {
        EXPECT_NEAR(std::stod((*v)["bit_rate"].get<std::string>()), double(c.bitRate), 0.2 * c.bitRate);
    }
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
    auto sample = [](const YuvImage& im, int plane, int x, int y) {
        const uint8_t* row = im.data[plane] + y * im.stride[plane];
        return (im.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x]) / double(1 << im.bitDepth);
    };
    for (int plane : {0, 3}) {
        if (!is.data[plane]) continue;
        double error = 0;
        for (int y = 0; y < is.height; ++y)
            for (int x = 0; x < is.width; ++x) error += std::abs(sample(ia, plane, x, y) - sample(is, plane, x, y));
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
        WriteCase{"hevc_hlg.mov", OutputCodec::hevcMain10, "hevc", "Main 10", "yuv420p10le", "hvc1", 0},
        WriteCase{"h264_aac.mp4", OutputCodec::h264High, "h264", "High", "yuv420p", "avc1", 300000},
        WriteCase{"prores_hq.mov", OutputCodec::dnxhrHqx, "dnxhd", "DNXHR HQX", "yuv422p10le", "AVdh", 0}),
    [](const auto& info) { return testName(info.param.clip + std::string("_") + info.param.tag); });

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

// A movie records which source it is made from; only that source matches it,
// and a file that is no such movie (cut short, empty, not a movie, a folder,
// missing) matches none.
TEST(Writer, MovieRecordsItsSource) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("prores_hq.mov"));
    const VideoTrack& t = a.videoTracks.at(0);
    MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::prores422hq), false);
    w.appendVideo(w.newFrame(), 0);
    w.recordSource("/cards/day1/C0001.MP4");
    w.finish();
    const std::string movie = w.commit([&] { return (dir.path / "C0001_color.mov").string(); });
    EXPECT_TRUE(isMovieOf(movie, "/cards/day1/C0001.MP4"));
    EXPECT_FALSE(isMovieOf(movie, "/cards/day2/C0001.MP4"));
    EXPECT_FALSE(isMovieOf(movie, "/cards/day1/C0001.MP"));
    EXPECT_EQ(openAsset(movie).videoTracks.at(0).prores, ProResFlavour::hq);  // still a movie as before

    const std::string bytes = contents(movie);
    write(dir.path / "cut.mov", bytes.substr(0, bytes.size() - 20));
    write(dir.path / "empty.mov", "");
    write(dir.path / "text.mov", "not a movie at all");
    fs::create_directory(dir.path / "folder.mov");
    for (const char* name : {"cut.mov", "empty.mov", "text.mov", "folder.mov", "missing.mov"})
        EXPECT_FALSE(isMovieOf((dir.path / name).string(), "/cards/day1/C0001.MP4")) << name;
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
    EXPECT_EQ(failure->description().find(".kolvex-part"), std::string::npos) << failure->description();
    EXPECT_TRUE(dir.names().empty());
}

// The movie index (moov) of a file, parsed; empty when there is none.
boxes::Box moovOf(const std::string& path) {
    boxes::Box moov;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (const auto& [type, extent] : boxes::topLevel(fd))
        if (type == fourCC("moov")) moov = boxes::parse(boxes::readExtent(fd, extent)).value();
    ::close(fd);
    return moov;
}

std::string bytesOf(const boxes::Box* b) { return b ? boxes::serialise(*b) : std::string(); }

// The boxes inside a leaf's payload, from `start` on.
std::vector<boxes::Box> inner(const std::string& payload, size_t start) {
    return boxes::parseAll(std::string_view(payload).substr(std::min(start, payload.size())));
}

// A box type as text, QuickTime's leading 0xA9 as "©".
std::string typeText(uint32_t type) {
    const std::string t = fourCCText(type);
    return uint8_t(t[0]) == 0xa9 ? "©" + t.substr(1) : t;
}

// The metadata items of a movie index as "box path: key (value type)".
std::vector<std::string> metadataItems(const boxes::Box& moov) {
    std::vector<std::string> items;
    auto listMeta = [&](const boxes::Box& meta, const std::string& where) {
        // QuickTime's meta has no version field before its handler; ISO's has.
        const std::string& p = meta.head;
        const size_t start = p.size() >= 8 && boxes::readU32(p, 4) == fourCC("hdlr") ? 0 : 4;
        std::vector<std::string> keys;
        for (const boxes::Box& b : inner(p, start)) {
            if (b.type == fourCC("keys")) {
                for (size_t at = 8; at + 8 <= b.head.size();) {
                    const uint32_t size = boxes::readU32(b.head, at);
                    if (size < 8 || at + size > b.head.size()) break;
                    keys.push_back(fourCCText(boxes::readU32(b.head, at + 4)) + "/" + b.head.substr(at + 8, size - 8));
                    at += size;
                }
            }
            if (b.type != fourCC("ilst")) continue;
            for (const boxes::Box& item : inner(b.head, 0)) {
                const size_t index = item.type - 1;
                std::string key = index < keys.size() ? keys[index] : typeText(item.type);
                for (const boxes::Box& data : inner(item.head, 0))
                    if (data.type == fourCC("data") && data.head.size() >= 4)
                        key += " (type " + std::to_string(boxes::readU32(data.head, 0) & 0xffffff) + ")";
                items.push_back(where + "/ilst: " + key);
            }
        }
    };
    if (const boxes::Box* udta = moov.child(fourCC("udta")))
        for (const boxes::Box& b : inner(udta->head, 0)) {
            if (b.type == fourCC("meta"))
                listMeta(b, "moov/udta/meta");
            else
                items.push_back("moov/udta: " + typeText(b.type) + " (" + std::to_string(b.head.size()) + " bytes)");
        }
    if (const boxes::Box* meta = moov.child(fourCC("meta"))) listMeta(*meta, "moov/meta");
    for (const boxes::Box* b : moov.childrenOf(fourCC("uuid")))
        items.push_back("moov/uuid: " + b->head.substr(0, 4) + " (" + std::to_string(b->head.size()) + " bytes)");
    return items;
}

// Every metadata box of the source is in the output as it was (user data,
// QuickTime metadata keys, iTunes and 3GPP items, unknown camera items),
// nothing is added, and the movie keeps its creation and modification times.
class MetadataTest : public ::testing::TestWithParam<std::string> {};

TEST_P(MetadataTest, OutputCarriesTheSourcesOwnBoxes) {
    ScratchDir dir;
    const std::string src = GetParam().find('/') == std::string::npos ? clip(GetParam()) : GetParam();
    const std::string written = transcode(src, dir.path, OutputCodec::hevcMain10, 0, 0.25);
    const boxes::Box in = moovOf(src), out = moovOf(written);
    ASSERT_TRUE(out.child(fourCC("mvhd")));
    EXPECT_EQ(bytesOf(out.child(fourCC("udta"))), bytesOf(in.child(fourCC("udta"))));
    EXPECT_EQ(bytesOf(out.child(fourCC("meta"))), bytesOf(in.child(fourCC("meta"))));
    auto extensions = [](const boxes::Box& moov) {
        std::vector<std::string> found;
        for (const boxes::Box* b : moov.childrenOf(fourCC("uuid"))) found.push_back(bytesOf(b));
        return found;
    };
    EXPECT_EQ(extensions(out), extensions(in));
    EXPECT_EQ(boxes::times(*out.child(fourCC("mvhd"))), boxes::times(*in.child(fourCC("mvhd"))));
    for (const boxes::Box* trak : out.childrenOf(fourCC("trak")))
        EXPECT_EQ(boxes::times(*trak->child(fourCC("tkhd"))), boxes::times(*in.child(fourCC("mvhd"))));

    // What other programs read: the same tags, none renamed and none added.
    auto tags = [](const std::string& path) {
        json t = ffprobe(path)["format"].value("tags", json::object());
        for (const char* brand : {"major_brand", "minor_version", "compatible_brands"}) t.erase(brand);
        return t;
    };
    EXPECT_EQ(tags(written), tags(src));

    const std::vector<std::string> items = metadataItems(in);
    EXPECT_EQ(metadataItems(out), items);
    std::printf("%s\n", fs::path(src).filename().c_str());
    for (const std::string& item : items) std::printf("    %s\n", item.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MetadataTest,
    ::testing::Values("meta.mov", "udta_classic.mov", "udta_3gpp.3gp",
                      (mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(),
                      (mediaDir() / "iphonex-h264-p3-meta.mov").string(),
                      (mediaDir() / "iphone6-h264-gps-rot90.mov").string(),
                      (mediaDir() / "android14-hevc-hlg.mp4").string(),
                      (mediaDir() / "gopro-hero5-karma.mp4").string(),
                      (mediaDir() / "gopro-max-heromode.mp4").string(),
                      (mediaDir() / "sony-ilce7m2-xavcs-nrtxml.mp4").string(),
                      (mediaDir() / "pixel7-h264-rot180.mp4").string(),
                      (mediaDir() / "pixel-motionphoto-2-hevc-tracks.mp4").string()),
    [](const auto& info) { return testName(fs::path(info.param).filename().string()); });

// Mean loudness of the file's first audio track in dB (ffmpeg's volumedetect).
double meanVolume(const std::string& path) {
    const std::string log = output("ffmpeg -hide_banner -nostdin -i " + quoted("file:" + path) +
                                   " -map 0:a:0 -af volumedetect -f null - 2>&1");
    const size_t at = log.find("mean_volume: ");
    return at == std::string::npos ? -1000 : std::stod(log.substr(at + 13));
}

struct AudioCase {
    const char* clip;
    const char* codec;   // of the output's one audio track
    int copiedFrom;      // the source's audio track copied packet for packet; -1: re-encoded
    OutputAudio audio = OutputAudio::copy;
    const char* sampleRate = "48000";  // when re-encoded
    int channels = 2;
};

class AudioTest : public ::testing::TestWithParam<AudioCase> {};

// The first audio track the movie can carry (for `playable`, one every player
// reads) is copied; when there is none, the first audio track is re-encoded
// to AAC, with the tone still in it. `pcm24` re-encodes to 24-bit PCM at the
// source's rate and channels.
TEST_P(AudioTest, FirstCarriableTrackCopiedElseEncoded) {
    const AudioCase& c = GetParam();
    ScratchDir dir;
    const std::string src = fs::exists(mediaDir() / c.clip) ? (mediaDir() / c.clip).string() : clip(c.clip);
    const std::string written = transcode(src, dir.path, OutputCodec::hevcMain10, 0, std::nullopt, c.audio);
    const json in = ffprobe(src, packets), out = ffprobe(written, packets);
    std::vector<const json*> audio;
    for (const auto& s : out["streams"])
        if (s["codec_type"] == "audio") audio.push_back(&s);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ((*audio[0])["codec_name"], c.codec);
    if (c.copiedFrom >= 0) {
        EXPECT_EQ(packetHashes(out, (*audio[0])["index"]), packetHashes(in, c.copiedFrom, movieOrigin(src, in)));
    } else {
        EXPECT_EQ((*audio[0])["sample_rate"], c.sampleRate);
        EXPECT_EQ((*audio[0])["channels"], c.channels);
        EXPECT_NEAR(std::stod((*audio[0])["duration"].get<std::string>()),
                    std::stod((*streamOf(in, "audio"))["duration"].get<std::string>()), 0.05);
        EXPECT_NEAR(meanVolume(written), meanVolume(src), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, AudioTest,
                         ::testing::Values(AudioCase{"unknown_first_audio.mp4", "aac", 2},
                                           AudioCase{"ac3_audio.mov", "ac3", 1},
                                           // AVCHD: AC-3 from MPEG-TS, a real camera file.
                                           AudioCase{"sony-ilce7m3-avchd.mts", "ac3", 1},
                                           AudioCase{"opus_audio.mp4", "aac", -1},
                                           AudioCase{"flac_audio.mp4", "aac", -1},
                                           AudioCase{"vorbis_audio.mp4", "aac", -1},
                                           AudioCase{"h264_aac.mp4", "aac", 1, OutputAudio::playable},
                                           AudioCase{"ac3_audio.mov", "aac", -1, OutputAudio::playable},
                                           AudioCase{"iphone14pro-hevc-hlg-dv84-rot90.mov", "pcm_s24le", -1,
                                                     OutputAudio::pcm24, "44100", 2},
                                           AudioCase{"ac3_audio.mov", "pcm_s24le", -1, OutputAudio::pcm24},
                                           // Blu-ray LPCM, which no sample entry holds as it is: plain PCM.
                                           AudioCase{"ts_lpcm.m2ts", "pcm_s24le", -1}),
                         [](const auto& info) {
                             const OutputAudio audio = info.param.audio;
                             return testName(info.param.clip + std::string(audio == OutputAudio::copy       ? ""
                                                                           : audio == OutputAudio::playable ? "_playable"
                                                                                                            : "_pcm24"));
                         });

// Standard error of this process while `f` runs.
template <class F>
std::string stderrDuring(F&& f) {
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = ::dup(2);
    ::dup2(fileno(capture), 2);
    try {
        f();
    } catch (...) {
        ::dup2(saved, 2);
        ::close(saved);
        std::fclose(capture);
        throw;
    }
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(capture);
    std::string text;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, capture)) text.append(buf, n);
    std::fclose(capture);
    return text;
}

struct OddCase {
    const char* clip;
    OutputCodec codec;
    int width, height;              // shown
    int codedWidth, codedHeight;    // encoded
};

class OddSizeTest : public ::testing::TestWithParam<OddCase> {};

// A picture the encoder cannot take at its own size is padded, and the movie
// says what to show: the track header's size and a clean aperture at the top
// left. The encoder prints nothing.
TEST_P(OddSizeTest, PaddedWithTheShownSizeKept) {
    const OddCase& c = GetParam();
    ScratchDir dir;
    const std::string src = clip(c.clip);
    std::string written;
    EXPECT_EQ(stderrDuring([&] { written = transcode(src, dir.path, c.codec); }), "");
    const json probe = ffprobe(written);
    const json* v = streamOf(probe, "video");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["width"], c.codedWidth);
    EXPECT_EQ((*v)["height"], c.codedHeight);
    EXPECT_EQ((*v)["nb_frames"], "3");

    const boxes::Box moov = moovOf(written);
    const boxes::Box* trak = moov.child(fourCC("trak"));
    ASSERT_TRUE(trak);
    const std::string& tkhd = trak->child(fourCC("tkhd"))->head;
    EXPECT_EQ(boxes::readU32(tkhd, tkhd.size() - 8), uint32_t(c.width) << 16);
    EXPECT_EQ(boxes::readU32(tkhd, tkhd.size() - 4), uint32_t(c.height) << 16);
    const std::string entry = boxes::serialise(
        trak->child(fourCC("mdia"))->child(fourCC("minf"))->child(fourCC("stbl"))->child(fourCC("stsd"))->children.at(0));
    const size_t clap = entry.find("clap");
    ASSERT_NE(clap, std::string::npos);
    std::vector<int32_t> aperture;
    for (size_t i = 0; i < 8; ++i) aperture.push_back(int32_t(boxes::readU32(entry, clap + 4 + 4 * i)));
    EXPECT_EQ(aperture, (std::vector<int32_t>{c.width, 1, c.height, 1, c.width - c.codedWidth, 2,
                                              c.height - c.codedHeight, 2}));

    // The shown part holds the source's picture.
    const AssetInfo a = openAsset(written), s = openAsset(src);
    VideoReader ra(a, a.videoTracks.at(0)), rs(s, s.videoTracks.at(0));
    std::optional<VideoFrame> fa = ra.next(), fs = rs.next();
    ASSERT_TRUE(fa && fs);
    const YuvImage& ia = fa->image();
    double error = 0;
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const uint8_t* row = ia.data[0] + y * ia.stride[0];
            const double shown = (ia.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x]) /
                                 double(1 << ia.bitDepth);
            error += std::abs(shown - fs->image().data[0][y * fs->image().stride[0] + x] / 256.0);
        }
    EXPECT_LT(error / (c.width * c.height), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Clips, OddSizeTest,
                         ::testing::Values(OddCase{"odd_641x361.mp4", OutputCodec::hevcMain10, 641, 361, 642, 362},
                                           OddCase{"odd_2x2.mp4", OutputCodec::hevcMain10, 2, 2, 32, 32},
                                           OddCase{"odd_16x9000.mp4", OutputCodec::hevcMain10, 16, 9000, 32, 9000},
                                           OddCase{"odd_641x361.mp4", OutputCodec::prores422hq, 641, 361, 642, 361},
                                           // DNxHR's smallest picture is 256 × 120.
                                           OddCase{"odd_2x2.mp4", OutputCodec::dnxhrHqx, 2, 2, 256, 120},
                                           OddCase{"odd_641x361.mp4", OutputCodec::h264High, 641, 361, 642, 362}),
                         [](const auto& info) {
                             const OutputCodec codec = info.param.codec;
                             return testName(info.param.clip + std::string(codec == OutputCodec::hevcMain10 ? "_hevc"
                                                                           : codec == OutputCodec::prores422hq ? "_prores"
                                                                           : codec == OutputCodec::dnxhrHqx    ? "_dnxhr"
                                                                                                               : "_h264"));
                         });

// A 4:2:0 picture of `depth` bits (more than 8) that owns its samples, every
// sample at `fill` (luma from fill(x), chroma 512 scaled to the depth).
struct Ramp {
    Ramp(int width, int height, int depth, const std::function<int(int)>& fill) {
        image.width = width, image.height = height, image.bitDepth = depth;
        const int cw = (width + 1) / 2, ch = (height + 1) / 2;
        for (int p = 0; p < 3; ++p) {
            const int w = p ? cw : width, h = p ? ch : height;
            samples[p].resize(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) samples[p][size_t(y) * w + x] = uint16_t(p ? 512 << (depth - 10) : fill(x));
            image.data[p] = reinterpret_cast<uint8_t*>(samples[p].data());
            image.stride[p] = 2 * w;
        }
    }
    uint16_t luma(int x, int y) const { return samples[0][size_t(y) * image.width + x]; }
    std::vector<uint16_t> samples[3];
    YuvImage image;
};

// The grade's finer steps reach an 8-bit H.264 output dithered: a smooth ramp
// over a few 8-bit steps, graded into the writer's frames, comes back from
// the movie without bands, the mean of every few columns on the ramp to a
// fraction of a step of the same grade at 12 bits, where rounding alone
// would leave it up to half a step off.
TEST(Writer, EightBitOutputKeepsTheGradesDither) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("h264_aac.mp4"));
    const VideoTrack& t = a.videoTracks.at(0);
    const int width = t.naturalWidth, height = t.naturalHeight;
    const Ramp ramp(width, height, 10, [&](int x) { return 400 + 40 * x / width; });  // a 10-bit code every 8 columns
    Ramp fine(width, height, 12, [](int) { return 0; });
    const Grade grade(Look::normal);
    grade.renderYuv(ramp.image, fine.image, GradeParams{});
    std::string written;
    {
        MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::h264High, 12000000), false);
        VideoReader r(a, t);
        for (int i = 0; i < 3; ++i) {
            std::optional<VideoFrame> source = r.next();
            ASSERT_TRUE(source);
            OutputFrame f = w.newFrame();
            ASSERT_EQ(f.image().bitDepth, 8);
            grade.renderYuv(ramp.image, f.image(), GradeParams{});
            w.appendVideo(std::move(f), source->pts());
        }
        w.finish();
        written = w.commit([&] { return (dir.path / "ramp.mov").string(); });
    }
    const AssetInfo out = openAsset(written);
    VideoReader r(out, out.videoTracks.at(0));
    std::optional<VideoFrame> f = r.next();
    ASSERT_TRUE(f);
    const YuvImage& im = f->image();
    ASSERT_EQ(im.bitDepth, 8);
    double worst = 0;
    for (int x0 = 0; x0 + 8 <= width; x0 += 8) {
        double got = 0, wanted = 0;
        for (int x = x0; x < x0 + 8; ++x)
            for (int y = 0; y < height; ++y) got += im.data[0][y * im.stride[0] + x], wanted += fine.luma(x, y) / 16.0;
        worst = std::max(worst, std::abs(got - wanted) / (8 * height));
    }
    EXPECT_LT(worst, 0.15);
}

// The output may be read by those who may read the source, within the umask.
TEST(Writer, PermissionsFollowTheSource) {
    ScratchDir dir;
    const mode_t savedMask = ::umask(022);
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0644)}) {
        const fs::path src = dir.path / ("src" + std::to_string(mode) + ".mov");
        fs::copy_file(clip("prores_hq.mov"), src);
        ::chmod(src.c_str(), mode);
        const std::string written = transcode(src.string(), dir.path, OutputCodec::prores422proxy);
        struct stat st;
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << written;
    }
    ::umask(savedMask);
}

// Every track keeps the duration of every sample: the last one ends where the
// source shows it end. GoPro's telemetry index gives its last sample a second
// where the movie shows 67 ms (HERO5) or 507 ms (MAX) of it; the iPhone's edit
// ends 4/600 s into its last frame. The audio and data tracks are copied whole
// whatever part of the video is written, so a few frames do for the GoPro files.
TEST(Writer, EveryTrackEndsWhereTheSourceEnds) {
    struct Case {
        std::string source;
        int frames;  // written; -1: all
    };
    for (const Case& c : {Case{(mediaDir() / "gopro-hero5-karma.mp4").string(), 3},
                          Case{(mediaDir() / "gopro-max-heromode.mp4").string(), 3},
                          Case{(mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(), -1}}) {
        SCOPED_TRACE(c.source);
        ScratchDir dir;
        const AssetInfo a = openAsset(c.source);
        const VideoTrack& t = a.videoTracks.at(0);
        MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::hevcMain10, 0), true);
        VideoReader r(a, t);
        for (int n = 0; c.frames < 0 || n < c.frames; ++n) {
            std::optional<VideoFrame> f = r.next();
            if (!f) break;
            OutputFrame out = w.newFrame();
            copyPicture(f->image(), out.image());
            w.appendVideo(std::move(out), f->pts());
        }
        w.finish();
        const std::string written = w.commit([&] { return (dir.path / "out.mov").string(); });
        const json in = ffprobe(c.source), out = ffprobe(written);
        ASSERT_EQ(out["streams"].size(), in["streams"].size());
        for (size_t k = 0; k < in["streams"].size(); ++k) {
            const json &i = in["streams"][k], &o = out["streams"][k];
            // The timecode track lasts as long as the video written.
            if ((i["codec_type"] == "video" || i["codec_tag_string"] == "tmcd") && c.frames >= 0) continue;
            EXPECT_EQ(o["duration"], i["duration"]) << i["codec_tag_string"];
        }
        if (c.frames < 0) {
            EXPECT_EQ(out["format"]["duration"], in["format"]["duration"]);
        }
    }
}

// A timecode sample entry cut short (20 bytes, no rate) would fail the movie
// as it is finished: the movie is written without that track, and says so.
TEST(Writer, TimecodeCutShortIsLeftOutWithANote) {
    ScratchDir dir;
    const AssetInfo a = openAsset(clip("timecode_short.mov"));
    const VideoTrack& t = a.videoTracks.at(0);
    MovieWriter w(dir.path.string(), a, t, settingsFor(t, OutputCodec::hevcMain10, 0), true);
    VideoReader r(a, t);
    while (std::optional<VideoFrame> f = r.next()) {
        OutputFrame out = w.newFrame();
        copyPicture(f->image(), out.image());
        w.appendVideo(std::move(out), f->pts());
    }
    w.finish();
    const std::string written = w.commit([&] { return (dir.path / "out.mov").string(); });
    const json probe = ffprobe(written);
    std::vector<std::string> tags;
    for (const auto& s : probe["streams"]) tags.push_back(s["codec_tag_string"]);
    EXPECT_EQ(tags, std::vector<std::string>{"hvc1"});
    ASSERT_EQ(w.notes().size(), 1u);
    EXPECT_NE(w.notes()[0].find("The timecode of "), std::string::npos) << w.notes()[0];
    EXPECT_NE(w.notes()[0].find("was left out"), std::string::npos) << w.notes()[0];
}

// The timecode track goes with the video: the same start and rate, in the
// source's own sample description; GoPro's telemetry track is copied as it is.
// The timecode track goes with the video: the same start and rate, in the
// source's own sample description. Every other timed metadata track is copied
// too, sample for sample, with the source's own handler and sample
// description (which the muxer does not know for iPhone's mebx, Sony's rtmd,
// GoPro's fdsc) and its references to the video.
TEST(Writer, CopiesTimecodeAndDataTracks) {
    struct Case {
        std::string source;
        std::vector<std::string> tags;  // of the output's tracks, in order
    };
    for (const Case& c : {Case{clip("timecode.mov"), {"hvc1", "tmcd"}},
                          Case{(mediaDir() / "gopro-hero5-karma.mp4").string(), {"hvc1", "mp4a", "tmcd", "gpmd", "fdsc"}},
                          Case{(mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(),
                               {"hvc1", "mp4a", "mebx", "mebx", "mebx"}},
                          Case{(mediaDir() / "sony-ilce7m2-xavcs-nrtxml.mp4").string(), {"hvc1", "twos", "rtmd"}}}) {
        SCOPED_TRACE(c.source);
        ScratchDir dir;
        const std::string written = transcode(c.source, dir.path, OutputCodec::hevcMain10, 0, 0.5);
        const json in = ffprobe(c.source, packets), out = ffprobe(written, packets);
        std::vector<std::string> tags;
        for (const auto& s : out["streams"]) {
            tags.push_back(s["codec_tag_string"]);
            // No track outlasts the written part (a timecode sample spans the whole source).
            EXPECT_LT(std::stod(s["duration"].get<std::string>()), 0.6) << s["codec_tag_string"];
        }
        EXPECT_EQ(tags, c.tags);
        auto dataStreams = [](const json& probe) {
            std::vector<const json*> found;
            for (const auto& s : probe["streams"])
                if (s["codec_type"] == "data") found.push_back(&s);
            return found;
        };
        const std::vector<const json*> i = dataStreams(in), o = dataStreams(out);
        ASSERT_EQ(o.size(), i.size());
        for (size_t k = 0; k < i.size(); ++k) {
            EXPECT_EQ((*o[k])["tags"].value("timecode", ""), (*i[k])["tags"].value("timecode", ""));
            std::vector<std::string> expected = packetHashes(in, (*i[k])["index"]);
            const std::vector<std::string> copied = packetHashes(out, (*o[k])["index"]);
            ASSERT_FALSE(copied.empty());
            expected.resize(std::min(expected.size(), copied.size()));
            EXPECT_EQ(copied, expected);
        }
        if (const json* tc = i.empty() ? nullptr : i[0]; tc && (*tc)["codec_tag_string"] == "tmcd") {
            EXPECT_EQ((*streamOf(out, "video"))["tags"]["timecode"], (*tc)["tags"]["timecode"]);
        }

        // Box level: each data track's handler, sample description and references.
        struct Described {
            std::string hdlr, stsd;
            std::vector<std::string> references;  // to the video track only: its ID differs
            bool operator==(const Described&) const = default;
        };
        auto describedTracks = [](const boxes::Box& moov) {
            std::vector<Described> found;
            const std::vector<const boxes::Box*> traks = moov.childrenOf(fourCC("trak"));
            uint32_t videoId = 0;
            for (const boxes::Box* trak : traks)
                if (boxes::handlerType(*trak) == fourCC("vide") && !videoId) videoId = boxes::trackId(*trak->child(fourCC("tkhd")));
            for (const boxes::Box* trak : traks) {
                const uint32_t handler = boxes::handlerType(*trak);
                if (handler == fourCC("vide") || handler == fourCC("soun")) continue;
                const boxes::Box* mdia = trak->child(fourCC("mdia"));
                Described d{bytesOf(mdia->child(fourCC("hdlr"))),
                            bytesOf(&mdia->child(fourCC("minf"))->child(fourCC("stbl"))->child(fourCC("stsd"))->children.at(0)),
                            {}};
                if (const boxes::Box* tref = trak->child(fourCC("tref")))
                    for (const boxes::Box& r : boxes::parseAll(tref->head))
                        for (size_t at = 0; at + 4 <= r.head.size(); at += 4)
                            if (boxes::readU32(r.head, at) == videoId) d.references.push_back(typeText(r.type) + " video");
                found.push_back(d);
            }
            return found;
        };
        EXPECT_EQ(describedTracks(moovOf(written)), describedTracks(moovOf(c.source)));
    }
}

}  // namespace
}  // namespace kolvex
