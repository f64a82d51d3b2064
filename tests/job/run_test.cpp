// SPDX-License-Identifier: GPL-3.0-or-later
// Whole conversions of the small fixture clips.
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "analysis/clip_info.h"
#include "cards.h"
#include "job/colour_job.h"
#include "job/plan.h"
#include "movie_probe.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/video_reader.h"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

struct Report {
    double fraction;
    std::string text;
};

std::string clip(const std::string& name) {
    const char* dir = std::getenv("KOLVEX_CLIPS");
    return (fs::path(dir ? dir : "clips") / name).string();
}

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

class Conversion : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs of the tests side by side (other build folders) apart.
        out = fs::temp_directory_path() /
              ("kolvex-run-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
               std::to_string(::getpid()));
        fs::remove_all(out);
        fs::create_directories(out);
    }
    void TearDown() override { fs::remove_all(out); }

    // Converts `name` into the test's folder, recording every progress report.
    std::string convert(ColourJob& job) {
        job.outDir = out.string();
        job.progress = [this](double f, const std::string& text) { reports.push_back({f, text}); };
        return job.run();
    }

    fs::path out;
    std::vector<Report> reports;
};

TEST_F(Conversion, AudioOnlyFileHasNoVideo) {
    ColourJob job(clip("audio_only.mp4"), Look::normal, Scene::everyday);
    try {
        convert(job);
        FAIL() << "converted a file without video";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::noVideo);
        EXPECT_EQ(e.description(), "No video in this file (error 1)");
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(filesIn(out).empty());
}

TEST_F(Conversion, H264ClipBecomesHevcMain10WithSameFramesAndAudio) {
    const std::string src = clip("h264_aac.mp4");
    const AssetInfo asset = openAsset(src);
    const double limit = asset.duration;
    ColourJob job(src, Look::normal, Scene::everyday);
    setenv("KOLVEX_DEBUG", "", 1);
    testing::internal::CaptureStderr();
    std::string result;
    try {
        result = convert(job);
    } catch (...) {
        testing::internal::GetCapturedStderr();
        unsetenv("KOLVEX_DEBUG");
        throw;
    }
    const std::string debug = testing::internal::GetCapturedStderr();
    unsetenv("KOLVEX_DEBUG");
    EXPECT_EQ(result, (out / "h264_aac_color.mov").string());

    // Progress: the first pass up to a quarter, one report per measured frame
    // (every 15th at 29.97 fps, from the first), then every written frame.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front().fraction, 0.0);
    EXPECT_EQ(reports.front().text, "Step 1 of 2 · Reading the light");
    const std::regex first("Step 1 of 2 · Reading the light · [0-9]+ %");
    const std::regex second("Step 2 of 2 · Correcting colours · [0-9]+ %");
    std::vector<double> measuredTimes;
    std::size_t i = 1;
    for (; i < reports.size() && std::regex_match(reports[i].text, first); ++i) {
        EXPECT_GE(reports[i].fraction, reports[i - 1].fraction);
        EXPECT_LE(reports[i].fraction, 0.25);
        measuredTimes.push_back(reports[i].fraction / 0.25 * limit);
    }
    ASSERT_EQ(measuredTimes.size(), 6u);  // frames 0, 15, …, 75 of 90
    for (std::size_t k = 0; k < measuredTimes.size(); ++k)
        EXPECT_NEAR(measuredTimes[k], double(15 * k) * 1001 / 30000, 1e-9) << k;
    // The planner's lines name the measured times (their values depend on the picture).
    std::vector<std::string> debugTimes;
    std::istringstream lines(debug);
    for (std::string line; std::getline(lines, line);) debugTimes.push_back(line.substr(0, line.find("  wb")));
    EXPECT_EQ(debugTimes, (std::vector<std::string>{"t 0.0", "t 0.5", "t 1.0", "t 1.5", "t 2.0", "t 2.5"}));

    std::size_t written = 0;
    double last = 0.25;
    EXPECT_EQ(reports[i].fraction, 0.25);
    for (; i + 1 < reports.size(); ++i, ++written) {
        EXPECT_TRUE(std::regex_match(reports[i].text, second)) << reports[i].text;
        EXPECT_GE(reports[i].fraction, last);
        EXPECT_LE(reports[i].fraction, 1.0);
        last = reports[i].fraction;
    }
    EXPECT_EQ(written, 90u);
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_EQ(reports.back().text, "Done");

    // The movie: HEVC Main 10 with BT.709 tags, the same frame times, the audio as it was.
    const test::MovieProbe in = test::probeMovie(src), made = test::probeMovie(result);
    ASSERT_EQ(made.of("video").size(), 1u);
    const test::StreamProbe& v = *made.of("video")[0];
    EXPECT_EQ(v.codec, "hevc");
    EXPECT_EQ(v.tag, "hvc1");
    EXPECT_EQ(v.profile, "Main 10");
    EXPECT_EQ(v.pixelFormat, "yuv420p10le");
    EXPECT_EQ(v.primaries, "bt709");
    EXPECT_EQ(v.transfer, "bt709");
    EXPECT_EQ(v.matrix, "bt709");
    const std::vector<double>& srcTimes = in.of("video")[0]->times;
    ASSERT_EQ(v.times.size(), srcTimes.size());
    for (std::size_t k = 0; k < srcTimes.size(); ++k) EXPECT_NEAR(v.times[k], srcTimes[k], 1e-6) << k;
    ASSERT_EQ(made.of("audio").size(), 1u);
    EXPECT_EQ(made.of("audio")[0]->packets, in.of("audio")[0]->packets);
    // x265 records its settings in the stream: the 12 Mbit/s floor over a
    // 0.25 Mbit/s source, and 29.97 fps rounded to 30.
    const std::string bytes = contents(result);
    EXPECT_NE(bytes.find(" rc=abr bitrate=12000 "), std::string::npos);
    EXPECT_NE(bytes.find(" fps=30/1 "), std::string::npos);
    // A second reader decodes every picture and the audio.
    const test::GstReading gst = test::readWithGStreamer(result);
    EXPECT_TRUE(gst.ok) << gst.log;
    EXPECT_EQ(gst.videoFrames, 90);
    EXPECT_NEAR(gst.audioSeconds, limit, 0.1);
}

TEST_F(Conversion, KeepsFirstAudioTrackMetadataAndRotation) {
    for (const std::string name : {"two_audio.mp4", "meta.mov", "rotated.mp4"}) {
        SCOPED_TRACE(name);
        ColourJob job(clip(name), Look::normal, Scene::everyday);
        const std::string result = convert(job);
        const test::MovieProbe in = test::probeMovie(clip(name)), made = test::probeMovie(result);
        const auto audioIn = in.of("audio"), audioOut = made.of("audio");
        ASSERT_EQ(audioOut.size(), audioIn.empty() ? 0u : 1u);
        if (!audioIn.empty()) {
            EXPECT_EQ(audioOut[0]->packets, audioIn[0]->packets);
        }
        for (const auto& [key, value] : in.tags) {
            if (key.rfind("com.apple.quicktime.", 0) != 0) continue;
            EXPECT_EQ(made.tags.count(key) ? made.tags.at(key) : "", value) << key;
        }
        EXPECT_EQ(openAsset(result).videoTracks.at(0).preferredTransform,
                  openAsset(clip(name)).videoTracks.at(0).preferredTransform);
    }
    EXPECT_EQ(test::probeMovie(clip("meta.mov")).tags.at("com.apple.quicktime.model"), "Test Cam 1");
    EXPECT_NE(openAsset(clip("rotated.mp4")).videoTracks.at(0).preferredTransform, Transform{});
}

TEST_F(Conversion, CodecFollowsTheSource) {
    struct Case {
        std::string clip;
        Look look;
        std::string codec, tag, profile;
    };
    const Case cases[] = {
        {"prores_hq.mov", Look::normal, "prores", "apch", "HQ"},
        {"prores_4444xq.mov", Look::normal, "prores", "ap4h", "4444"},
        {"hevc_hlg.mov", Look::hlg, "hevc", "hvc1", "Main 10"},     // the HLG signal as it is
        {"hevc_hlg.mov", Look::normal, "hevc", "hvc1", "Main 10"},  // brought to BT.709 first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip + " " + std::string(caseName(c.look)));
        ColourJob job(clip(c.clip), c.look, Scene::everyday);
        const test::MovieProbe made = test::probeMovie(convert(job));
        ASSERT_EQ(made.of("video").size(), 1u);
        const test::StreamProbe& v = *made.of("video")[0];
        EXPECT_EQ(v.codec, c.codec);
        EXPECT_EQ(v.tag, c.tag);
        EXPECT_EQ(v.profile, c.profile);
        EXPECT_EQ(v.primaries, "bt709");
        EXPECT_EQ(v.transfer, "bt709");
        EXPECT_EQ(v.matrix, "bt709");
        EXPECT_EQ(v.times, test::probeMovie(clip(c.clip)).of("video")[0]->times);
    }
}

// The `colr` box of the movie's video: its 'nclc' or 'nclx' entry's primaries,
// transfer and matrix; empty when there is none.
std::vector<int> colrOf(const std::string& bytes) {
    const size_t at = bytes.find("colrncl");
    if (at == std::string::npos || at + 14 > bytes.size()) return {};
    auto u16 = [&](size_t i) { return int(uint8_t(bytes[i])) << 8 | int(uint8_t(bytes[i + 1])); };
    return {u16(at + 8), u16(at + 10), u16(at + 12)};
}

// The tier flag of the HEVC configuration ('hvcC'): 1 for High tier.
int hevcTier(const std::string& bytes) {
    const size_t at = bytes.find("hvcC");
    return at == std::string::npos || at + 6 > bytes.size() ? -1 : (uint8_t(bytes[at + 5]) >> 5) & 1;
}

// Each format from a 1080p50 clip with sound and from real camera files (HLG,
// Sony with PCM sound and its metadata, GoPro with timecode and telemetry):
// codec, profile, pixel format, BT.709 in the stream and the `colr` box, every
// frame at its time, a keyframe at least every 2 s, Main tier for HEVC, the
// sound each format carries, and the data tracks, metadata and rotation the
// HEVC output keeps; decoded without an error by ffmpeg, and by GStreamer,
// which has no DNxHR decoder (DNxHR is read by ffmpeg alone).
// A suite of its own: the longest conversions of the program's tests.
class Formats : public Conversion {};

TEST_F(Formats, EachPlaysAndKeepsWhatTheSourceHas) {
    const char* media = std::getenv("KOLVEX_MEDIA");
    const fs::path mediaDir = media ? media : "media";
    struct Format {
        OutputFormat format;
        std::string codec, tag, profile, pixelFormat;
        std::string audio;  // the audio codec; empty: the source's, copied
    };
    const Format formats[] = {
        {OutputFormat::hevc, "hevc", "hvc1", "Main 10", "yuv420p10le", ""},
        {OutputFormat::h264, "h264", "avc1", "High", "yuv420p", "aac"},
        {OutputFormat::prores, "prores", "apch", "HQ", "yuv422p10le", "pcm_s24le"},
        {OutputFormat::dnxhr, "dnxhd", "AVdh", "DNXHR HQX", "yuv422p10le", "pcm_s24le"},
    };
    const std::string sources[] = {
        clip("h264_1080p50.mp4"),
        (mediaDir / "android14-hevc-hlg.mp4").string(),
        (mediaDir / "sony-ilce7m2-xavcs-nrtxml.mp4").string(),
        (mediaDir / "gopro-max-heromode.mp4").string(),
    };
    // The GoPro clip up to 4.5 s: keyframes enough to space, at half the time.
    const double limit = 4.5;
    for (const std::string& src : sources) {
        const test::MovieProbe in = test::probeMovie(src);
        std::vector<double> srcTimes = in.of("video").at(0)->times;
        std::erase_if(srcTimes, [&](double t) { return t > limit; });
        const auto srcAudio = in.of("audio");
        std::optional<test::MovieProbe> hevc;
        for (const Format& f : formats) {
            SCOPED_TRACE(fs::path(src).filename().string() + " as " + std::string(formatName(f.format)));
            const fs::path folder = out / std::string(formatName(f.format));
            fs::create_directories(folder);
            ColourJob job(src, Look::normal, Scene::everyday);
            job.outDir = folder.string();
            job.format = f.format;
            job.maxSeconds = limit;
            const std::string result = job.run();
            EXPECT_EQ(fs::path(result).filename(), fs::path(src).stem().string() + "_color.mov");
            const test::MovieProbe made = test::probeMovie(result);
            const std::string bytes = contents(result);

            ASSERT_EQ(made.of("video").size(), 1u);
            const test::StreamProbe& v = *made.of("video")[0];
            EXPECT_EQ(v.codec, f.codec);
            EXPECT_EQ(v.tag, f.tag);
            EXPECT_EQ(v.profile, f.profile);
            EXPECT_EQ(v.pixelFormat, f.pixelFormat);
            EXPECT_EQ(v.primaries, "bt709");
            EXPECT_EQ(v.transfer, "bt709");
            EXPECT_EQ(v.matrix, "bt709");
            EXPECT_EQ(colrOf(bytes), (std::vector<int>{1, 1, 1}));
            ASSERT_EQ(v.times.size(), srcTimes.size());
            for (std::size_t k = 0; k < srcTimes.size(); ++k) EXPECT_NEAR(v.times[k], srcTimes[k], 1e-6) << k;
            ASSERT_FALSE(v.keyTimes.empty());
            EXPECT_EQ(v.keyTimes.front(), v.times.front());
            for (std::size_t k = 1; k < v.keyTimes.size(); ++k)
                EXPECT_LE(v.keyTimes[k] - v.keyTimes[k - 1], 2.0 + 1e-6) << v.keyTimes[k];
            EXPECT_LE(v.times.back() - v.keyTimes.back(), 2.0);
            if (f.format == OutputFormat::hevc) {
                EXPECT_EQ(hevcTier(bytes), 0);
            }

            const auto audio = made.of("audio");
            ASSERT_EQ(audio.size(), srcAudio.empty() ? 0u : 1u);
            if (!audio.empty()) {
                EXPECT_EQ(audio[0]->codec, f.audio.empty() ? srcAudio[0]->codec : f.audio);
            }
            EXPECT_EQ(openAsset(result).videoTracks.at(0).preferredTransform,
                      openAsset(src).videoTracks.at(0).preferredTransform);
            if (!hevc) {
                hevc = made;
            } else {
                // What the HEVC output keeps: its metadata and data tracks.
                EXPECT_EQ(made.tags, hevc->tags);
                ASSERT_EQ(made.of("data").size(), hevc->of("data").size());
                for (std::size_t k = 0; k < made.of("data").size(); ++k)
                    EXPECT_EQ(made.of("data")[k]->packets, hevc->of("data")[k]->packets);
            }

            const test::FfmpegReading ff = test::readWithFFmpeg(result);
            EXPECT_TRUE(ff.ok) << ff.log;
            if (f.format == OutputFormat::dnxhr) continue;
            const test::GstReading gst = test::readWithGStreamer(result);
            EXPECT_TRUE(gst.ok) << gst.log;
            EXPECT_EQ(gst.videoFrames, int(srcTimes.size()));
            if (!srcAudio.empty()) {
                EXPECT_NEAR(gst.audioSeconds, std::min(limit, srcAudio[0]->times.back() - srcAudio[0]->times.front()),
                            0.1);
            }
        }
    }
    // The real files bring what is compared above.
    const test::MovieProbe gopro = test::probeMovie(sources[3]);
    EXPECT_FALSE(gopro.of("data").empty());
}

// Clips whose frames are not where the container's duration says: the first
// frame late (B-frames, no edit list), a fragmented file, a real phone file
// whose last frame starts at its track's duration. Each converts whole, with
// its own frame times; a time limit that falls on a frame keeps that frame.
TEST_F(Conversion, EveryFrameKeepsItsTimeWhereverTheClipStarts) {
    const char* media = std::getenv("KOLVEX_MEDIA");
    const std::string pixel = (fs::path(media ? media : "media") / "pixel-motionphoto-2-hevc-tracks.mp4").string();
    struct Case {
        std::string src;
        std::optional<double> maxSeconds;
    };
    const Case cases[] = {
        {clip("late_start.mp4"), std::nullopt},
        {clip("fragmented.mp4"), std::nullopt},
        {pixel, std::nullopt},
        {clip("late_start.mp4"), 0.5},  // frame 15 is at 0.5 s on the clip's clock
        {pixel, 2.1007},                // the last frame's time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src + (c.maxSeconds ? " up to " + std::to_string(*c.maxSeconds) : ""));
        const test::MovieProbe in = test::probeMovie(c.src);
        std::vector<double> want = in.of("video")[0]->times;
        ASSERT_FALSE(want.empty());
        if (c.maxSeconds) {
            const double start = want.front();
            std::erase_if(want, [&](double t) { return t - start > *c.maxSeconds + 1e-9; });
        }
        ColourJob job(c.src, Look::normal, Scene::everyday);
        job.maxSeconds = c.maxSeconds;
        reports.clear();
        const test::MovieProbe made = test::probeMovie(convert(job));
        ASSERT_EQ(made.of("video").size(), 1u);
        EXPECT_EQ(made.of("video")[0]->times, want);
        for (const Report& r : reports) {
            EXPECT_GE(r.fraction, 0.0);
            EXPECT_LE(r.fraction, 1.0);
        }
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
    EXPECT_EQ(openAsset(clip("late_start.mp4")).videoTracks.at(0).pts(0.5), 1024 + 7680);
}

// An interlaced AVCHD clip (Sony, 1080/50i in MPEG-TS) becomes a .mov of one
// frame per field (50p), each at its field's time from the first field on
// (the movie starts there), none combed; a second reader plays it whole.
// Combing shows as lines that differ more from their neighbours (the other
// field, another moment) than from the lines two away: the source's frames
// measure 0.78 to 1.95 on that ratio, progressive pictures about 0.6.
TEST_F(Conversion, AvchdFieldsBecomeFrames) {
    const char* media = std::getenv("KOLVEX_MEDIA");
    const fs::path dir = media ? media : "media";
    const std::string src = (dir / "sony-ilce7m3-avchd.mts").string();
    ColourJob job(src, Look::normal, Scene::everyday);
    const std::string result = convert(job);
    EXPECT_EQ(fs::path(result).filename(), "sony-ilce7m3-avchd_color.mov");
    // The camera codes each field as a picture of its own (13 frames of two
    // fields); the movie has one frame at each field's time.
    const std::vector<double> fields = test::probeMovie(src).of("video")[0]->times;
    const test::MovieProbe made = test::probeMovie(result);
    const std::vector<double> frames = made.of("video")[0]->times;
    ASSERT_EQ(fields.size(), 26u);
    ASSERT_EQ(frames.size(), fields.size());
    for (size_t k = 0; k < fields.size(); ++k) {
        EXPECT_NEAR(frames[k], fields[k] - fields[0], 1e-9) << k;
        EXPECT_NEAR(frames[k], 0.02 * double(k), 1e-9) << k;
    }
    // 26 fields of 0.02 s, every one as long as the others, and AC-3 under its own sample entry.
    EXPECT_EQ(made.start, 0);
    EXPECT_EQ(made.of("video")[0]->averageRate, "50/1");
    EXPECT_NEAR(made.of("video")[0]->duration, 0.52, 1e-9);
    ASSERT_EQ(made.of("audio").size(), 1u);
    EXPECT_EQ(made.of("audio")[0]->tag, "ac-3");
    const test::GstReading gst = test::readWithGStreamer(result);
    EXPECT_TRUE(gst.ok) << gst.log;
    EXPECT_EQ(gst.videoFrames, 26);
    EXPECT_GT(gst.audioSeconds, 0.5);
    const AssetInfo out = openAsset(result);
    VideoReader reader(out, out.videoTracks.at(0));
    int read = 0;
    while (std::optional<VideoFrame> f = reader.next()) {
        const YuvImage& im = f->image();
        double nextLine = 0, twoAway = 0;
        for (int y = 0; y + 2 < im.height; ++y) {
            auto row = [&](int r) { return reinterpret_cast<const uint16_t*>(im.data[0] + r * im.stride[0]); };
            for (int x = 0; x < im.width; ++x) {
                nextLine += std::abs(row(y)[x] - row(y + 1)[x]);
                twoAway += std::abs(row(y)[x] - row(y + 2)[x]);
            }
        }
        EXPECT_LT(nextLine / twoAway, 0.7) << "frame " << read;
        ++read;
    }
    EXPECT_EQ(read, 26);
}

// What the camera recorded reaches the output's standard places: an AVCHD
// clip's date (so that photo libraries sort it), make, model and timecode.
TEST_F(Conversion, AvchdRecordingBecomesTheMoviesMetadata) {
    ColourJob job((test::mediaFolder() / "sony-ilce7m3-avchd.mts").string(), Look::normal, Scene::everyday);
    const test::MovieProbe probe = test::probeMovie(convert(job));
    EXPECT_EQ(probe.tags.at("creation_time"), "2019-04-24T20:24:00.000000Z");  // 22:24 at +02:00
    EXPECT_EQ(probe.tags.at("com.apple.quicktime.creationdate"), "2019-04-24T22:24:00+0200");
    EXPECT_EQ(probe.tags.at("make"), "Sony");
    EXPECT_EQ(probe.tags.at("model"), "ILCE-7M3");
    const auto data = probe.of("data");
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0]->tag, "tmcd");
    EXPECT_EQ(data[0]->tags.at("timecode"), "00:00:10:13");
}

// A Sony clip's XML goes with the movie, saying BT.709 where it said S-Log3,
// whether the clip embeds it or the camera wrote it beside the clip: a later
// analysis sees normal video of the same camera, and the timecode table stays.
TEST_F(Conversion, SonyXmlIsKeptAndSaysBt709) {
    const std::string xml = test::sonyXml("ILCE-7SM3", "s-log3-cine", "S-Gamut3.Cine");
    test::copySonyWithXml(out / "C0001.MP4", xml);
    test::copySonyWithoutXml(out / "C0002.MP4");
    test::writeText(out / "C0002M01.XML", xml);
    fs::create_directories(out / "graded");
    for (const char* name : {"C0001.MP4", "C0002.MP4"}) {
        SCOPED_TRACE(name);
        const fs::path src = out / name;
        ASSERT_EQ(readClipInfo(src.string()).detected, Look::slog3cine);
        ColourJob job(src.string(), Look::slog3cine, Scene::everyday);
        job.outDir = (out / "graded").string();
        const std::string result = job.run();
        EXPECT_EQ(readClipInfo(result), (ClipInfo{"Sony ILCE-7SM3", Look::normal, "rec709"}));
        const std::string bytes = contents(result);
        EXPECT_NE(bytes.find("<Item name=\"CaptureColorPrimaries\" value=\"rec709\"/>"), std::string::npos);
        EXPECT_NE(bytes.find("<LtcChange frameCount=\"0\" value=\"10150300\""), std::string::npos);
        EXPECT_EQ(bytes.find("s-log3"), std::string::npos);
        // The XML after the index, where the camera puts it, leaves the movie readable.
        EXPECT_EQ(test::probeMovie(result).of("video").size(), 1u);
    }
}

// A cut AVCHD clip (Panasonic, its only picture incomplete) fails with a clear
// error and leaves nothing behind.
TEST_F(Conversion, CutAvchdClipFailsClearly) {
    const char* media = std::getenv("KOLVEX_MEDIA");
    const fs::path dir = media ? media : "media";
    ColourJob job((dir / "panasonic-aghmc151-avchd-trunc.mts").string(), Look::normal, Scene::everyday);
    try {
        convert(job);
        FAIL() << "converted a clip without one whole picture";
    } catch (const Error& e) {
        EXPECT_NE(e.description().find("Could not decode the video of"), std::string::npos) << e.description();
    }
    EXPECT_TRUE(filesIn(out).empty());
}

// HLG without primaries and BT.2020 primaries without a transfer convert with
// a look that is not HDR, to the colours of their fully tagged originals.
TEST_F(Conversion, IncompleteColourTagsConvertLikeTheFullTags) {
    auto centre = [](const std::string& path) {
        const AssetInfo a = openAsset(path);
        VideoReader r(a, a.videoTracks.at(0));
        std::optional<VideoFrame> f = r.next();
        std::array<int, 3> yuv{};
        if (!f) return yuv;
        const YuvImage& im = f->image();
        for (int p = 0; p < 3; ++p) {
            const int x = (im.width / 2) >> (p ? im.log2ChromaW : 0), y = (im.height / 2) >> (p ? im.log2ChromaH : 0);
            yuv[size_t(p)] = reinterpret_cast<const uint16_t*>(im.data[p] + y * im.stride[p])[x];
        }
        return yuv;
    };
    for (auto [variant, original] : {std::pair{"purple_hlg_alone.mov", "purple_hlg.mov"},
                                     std::pair{"purple_2020_alone.mov", "purple_sdr2020.mov"}}) {
        SCOPED_TRACE(variant);
        ColourJob a(clip(variant), Look::normal, Scene::everyday), b(clip(original), Look::normal, Scene::everyday);
        const std::array<int, 3> got = centre(convert(a)), want = centre(convert(b));
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(got[size_t(p)], want[size_t(p)], 2) << "plane " << p;
        EXPECT_GT(std::abs(want[2] - 512), 40);  // a purple, not a grey
    }
}

// BT.709 limited-range 10-bit Y'CbCr codes and normalised R'G'B'.
Rgba rgbOf(double y, double cb, double cr) {
    const double Y = (y - 64) / 876, Cb = (cb - 512) / 896, Cr = (cr - 512) / 896;
    return {float(Y + 1.5748 * Cr), float(Y - 0.18732 * Cb - 0.46812 * Cr), float(Y + 1.8556 * Cb), 1.f};
}
std::array<double, 3> codesOf(const Rgba& v) {
    const double y = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
    return {64 + 876 * y, 512 + 896 * (v[2] - y) / 1.8556, 512 + 896 * (v[0] - y) / 1.5748};
}
// A sample as a 10-bit code, whatever depth the decoder gives (ProRes 4444 decodes to 12 bits).
double sampleAt(const YuvImage& img, int plane, int x, int y) {
    if (plane > 0) {
        x >>= img.log2ChromaW;
        y >>= img.log2ChromaH;
    }
    const uint8_t* row = img.data[plane] + y * img.stride[plane];
    const int v = img.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
    return std::ldexp(double(v), 10 - img.bitDepth);
}

// Measurements made ahead (another job's first pass of the same clip and
// look, on any share of the CPUs) are the ones the run's own first pass
// makes, and a run given them makes none and plans from them.
TEST_F(Conversion, MeasurementsMadeAheadReplaceTheFirstPass) {
    const std::string src = clip("slog3_patches.mov");
    ColourJob fresh(src, Look::slog3, Scene::everyday);
    convert(fresh);
    const AssetInfo asset = openAsset(src);
    ColourJob ahead(src, Look::slog3, Scene::everyday);
    std::vector<Meas> series = ahead.readTheLight(asset, asset.duration, false);
    const auto same = [](const Meas& a, const Meas& b) {
        return a.t == b.t && a.wb == b.wb && a.ex == b.ex && a.black == b.black && a.white == b.white;
    };
    ASSERT_EQ(series.size(), fresh.measurements().size());
    for (size_t i = 0; i < series.size(); ++i) EXPECT_TRUE(same(series[i], fresh.measurements()[i])) << i;

    // Whatever share of the CPUs a conversion gets, it measures the same.
    for (const int cpus : {1, 3}) {
        const CpuBudget share(cpus);
        ColourJob narrow(src, Look::slog3, Scene::everyday, share);
        const std::vector<Meas> again = narrow.readTheLight(asset, asset.duration, false);
        ASSERT_EQ(again.size(), series.size()) << cpus;
        for (size_t i = 0; i < series.size(); ++i) EXPECT_TRUE(same(again[i], series[i])) << cpus << " CPUs at " << i;
    }

    series.front().ex += 0.5;  // marked, so that its use shows
    ColourJob job(src, Look::slog3, Scene::everyday);
    job.measured = series;
    reports.clear();
    convert(job);
    ASSERT_EQ(job.measurements().size(), series.size());
    EXPECT_TRUE(same(job.measurements().front(), series.front()));
    for (const Report& r : reports) EXPECT_EQ(r.text.find("Reading the light ·"), std::string::npos) << r.text;
}

// The first pass records, for each frame it measures, what measure() says of
// that frame decoded on its own: snow, a log look and PQ brought to SDR.
TEST(FirstPass, RecordsWhatMeasureSaysOfEachFrame) {
    struct Case {
        std::string clip;
        Look look;
        Scene scene;
    };
    for (const Case& c : {Case{"snow_sky.mp4", Look::normal, Scene::snow},
                          Case{"slog3_street.mp4", Look::slog3, Scene::everyday},
                          Case{"hevc_pq.mov", Look::normal, Scene::everyday}}) {
        SCOPED_TRACE(c.clip);
        const AssetInfo asset = openAsset(clip(c.clip));
        ColourJob job(asset.path, c.look, c.scene);
        const std::vector<Meas> series = job.readTheLight(asset, asset.duration, false);
        ASSERT_GE(series.size(), 2u);
        const Grade grade(c.look);
        VideoReader reader(asset, asset.videoTracks.at(0));
        size_t found = 0;
        while (auto frame = reader.next()) {
            if (found == series.size() || frame->time() != series[found].t) continue;
            const std::optional<Meas> m = measure(frame->image(), frame->time(), grade, c.scene);
            ASSERT_TRUE(m) << frame->time();
            const Meas& want = series[found++];
            EXPECT_EQ(m->wb, want.wb) << want.t;
            EXPECT_EQ(m->ex, want.ex) << want.t;
            EXPECT_EQ(m->black, want.black) << want.t;
            EXPECT_EQ(m->white, want.white) << want.t;
        }
        EXPECT_EQ(found, series.size());
    }
}

TEST_F(Conversion, SLog3PatchesComeOutWhereTheGradeSays) {
    const std::string src = clip("slog3_patches.mov");
    ColourJob job(src, Look::slog3, Scene::everyday);
    const std::string result = convert(job);
    const GainPlan plan = planGains(job.measurements(), Look::slog3, Scene::everyday);
    const Grade grade(Look::slog3);
    ASSERT_FALSE(job.measurements().empty());

    const AssetInfo srcAsset = openAsset(src), outAsset = openAsset(result);
    VideoReader source(srcAsset, srcAsset.videoTracks.at(0)), graded(outAsset, outAsset.videoTracks.at(0));
    int frames = 0;
    while (auto a = source.next()) {
        auto b = graded.next();
        ASSERT_TRUE(b);
        EXPECT_NEAR(b->time(), a->time(), 1e-6);
        const FrameGrade fg = plan(a->time());
        const GradeParams params{fg.gain, fg.levels};
        std::vector<std::array<double, 3>> got;
        for (int x : {53, 160, 266}) {
            const int y = 90;
            const Rgba in = rgbOf(sampleAt(a->image(), 0, x, y), sampleAt(a->image(), 1, x, y),
                                  sampleAt(a->image(), 2, x, y));
            const auto want = codesOf(grade.pixel(in, params, false));
            const std::array<double, 3> have = {sampleAt(b->image(), 0, x, y), sampleAt(b->image(), 1, x, y),
                                                sampleAt(b->image(), 2, x, y)};
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(have[c], want[c], 2.0) << "x " << x << " plane " << c;
            got.push_back(have);
        }
        // Grey and white stay neutral; white is brighter than the grey card, which sits mid-scale.
        for (int p : {0, 1})
            for (int c : {1, 2}) EXPECT_NEAR(got[p][c], 512, 2.0);
        EXPECT_GT(got[1][0], got[0][0] + 100);
        EXPECT_GT(got[0][0], 64 + 876 * 0.3);
        EXPECT_LT(got[0][0], 64 + 876 * 0.7);
        ++frames;
    }
    EXPECT_EQ(frames, 25);
    EXPECT_FALSE(graded.next());
}

TEST_F(Conversion, FailureLeavesNothingBehindAndTheSourceUnchanged) {
    const std::string src = clip("h264_aac.mp4");
    const std::string before = contents(src);

    // Cancelled in the middle of the writing.
    {
        ColourJob job(src, Look::normal, Scene::everyday);
        job.outDir = out.string();
        bool cancelled = false;
        job.progress = [&](double f, const std::string&) {
            if (f > 0.6 && !cancelled) {
                cancelled = true;
                job.cancel();
            }
        };
        EXPECT_THROW(job.run(), Error);
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(filesIn(out).empty());
    }
    // Cancelled before it started: no progress at all.
    {
        ColourJob job(src, Look::normal, Scene::everyday);
        job.cancel();
        EXPECT_THROW(convert(job), Error);
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(filesIn(out).empty());
    }
    // A folder that does not exist.
    {
        ColourJob job(src, Look::normal, Scene::everyday);
        job.outDir = (out / "missing").string();
        EXPECT_THROW(job.run(), Error);
        EXPECT_FALSE(fs::exists(out / "missing"));
    }
    EXPECT_TRUE(contents(src) == before);
}

// Transport streams as camcorders leave them (25 fps, 2 s): a clock that
// starts at 1200 s, one that wraps at 2^33 ticks 0.6 s in, two recordings
// joined byte for byte (the second's times start again), and a picture size
// that changes after 1 s with the times running on or starting again. Each
// movie starts at 0 and shows every picture in order, each for 1/25 s, with
// the audio beside it under its own sample entry; a second reader
// (GStreamer) plays it whole. E-AC-3 goes under 'ec-3', Blu-ray LPCM
// (which a movie cannot carry as it is) becomes 24-bit PCM under 'in24'.
TEST_F(Conversion, TransportStreamTimelinesStartAtZeroWithEveryPicture) {
    struct Case {
        const char* clip;
        std::string audio;  // the output's audio sample entry; empty: none
    };
    for (const Case& c : {Case{"ts_late.mts", "ac-3"}, Case{"ts_wrap.mts", "ac-3"}, Case{"ts_joined.mts", "ac-3"},
                          Case{"ts_eac3.mts", "ec-3"}, Case{"ts_lpcm.m2ts", "in24"}, Case{"ts_sizes.mts", ""},
                          Case{"ts_sizes_joined.mts", ""}}) {
        SCOPED_TRACE(c.clip);
        ColourJob job(clip(c.clip), Look::normal, Scene::everyday);
        const std::string result = convert(job);
        const test::MovieProbe made = test::probeMovie(result);
        EXPECT_NEAR(made.start, 0, 1e-9);
        ASSERT_EQ(made.of("video").size(), 1u);
        const test::StreamProbe& v = *made.of("video")[0];
        ASSERT_EQ(v.times.size(), 50u);
        for (size_t k = 0; k < v.times.size(); ++k) EXPECT_NEAR(v.times[k], 0.04 * double(k), 1e-9) << k;
        EXPECT_NEAR(v.duration, 2.0, 1e-9);
        EXPECT_EQ(v.averageRate, "25/1");
        ASSERT_EQ(made.of("audio").size(), c.audio.empty() ? 0u : 1u);
        if (!c.audio.empty()) {
            EXPECT_EQ(made.of("audio")[0]->tag, c.audio);
            EXPECT_NEAR(made.of("audio")[0]->duration, 2.0, 0.05);
        }
        const test::GstReading gst = test::readWithGStreamer(result);
        EXPECT_TRUE(gst.ok) << gst.log;
        EXPECT_EQ(gst.videoFrames, 50);
        if (!c.audio.empty()) {
            EXPECT_NEAR(gst.audioSeconds, 2.0, 0.1);
        }
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
}

// The pictures after the size change (red 160x90, then blue 320x180) are
// scaled into the movie's 160x90, none left unwritten: red, then blue.
TEST_F(Conversion, PicturesAfterASizeChangeAreScaledIntoTheMovie) {
    for (const char* name : {"ts_sizes.mts", "ts_sizes_joined.mts"}) {
        SCOPED_TRACE(name);
        ColourJob job(clip(name), Look::normal, Scene::everyday);
        const AssetInfo made = openAsset(convert(job));
        VideoReader reader(made, made.videoTracks.at(0));
        int k = 0;
        for (; std::optional<VideoFrame> f = reader.next(); ++k) {
            const YuvImage& im = f->image();
            ASSERT_EQ(im.width, 160);
            ASSERT_EQ(im.height, 90);
            for (int x : {8, 80, 150})
                for (int y : {6, 45, 84}) {
                    const double cb = sampleAt(im, 1, x, y), cr = sampleAt(im, 2, x, y);
                    if (k < 25) {
                        EXPECT_GT(cr, 800) << k;  // red
                    } else {
                        EXPECT_GT(cb, 800) << k;  // blue
                    }
                }
        }
        EXPECT_EQ(k, 50);
        for (const auto& e : fs::directory_iterator(out)) fs::remove(e.path());
    }
}

// A transport stream of tables only (no picture, its video stream without a
// size) has no video: refused before any work, like a file of sound only.
TEST_F(Conversion, TransportStreamWithoutPicturesHasNoVideo) {
    EXPECT_TRUE(openAsset(clip("ts_tables.mts")).videoTracks.empty());
    ColourJob job(clip("ts_tables.mts"), Look::normal, Scene::everyday);
    try {
        convert(job);
        FAIL() << "converted a stream without pictures";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::noVideo);
    }
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(filesIn(out).empty());
}

}  // namespace
}  // namespace kolvex
