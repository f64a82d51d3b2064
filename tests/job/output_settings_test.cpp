// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "job/output_settings.h"

namespace kolvex {
namespace {

// Pins how outputSettings turns a source track and a chosen format into codec, size, audio
// handling, bit rate and frame rate, and how format names map to formats and back. The tests fill
// in just the track fields they depend on and leave the rest at their defaults. Without a format
// argument, the results are those of the hevc format.
TEST(OutputSettings, ProResKeepsItsFlavourEverythingElseIsHevc) {
    struct Case {
        ProResFlavour source;
        OutputCodec output;
    };
    const Case cases[] = {
        {ProResFlavour::p4444xq, OutputCodec::prores4444},  {ProResFlavour::p4444, OutputCodec::prores4444},
        {ProResFlavour::hq, OutputCodec::prores422hq},      {ProResFlavour::standard, OutputCodec::prores422},
        {ProResFlavour::lt, OutputCodec::prores422lt},      {ProResFlavour::proxy, OutputCodec::prores422proxy},
        {ProResFlavour::none, OutputCodec::hevcMain10},
    };
    for (const Case& c : cases) {
        VideoTrack track;
        track.prores = c.source;
        track.naturalWidth = 1920;
        track.naturalHeight = 1080;
        const VideoSettings s = outputSettings(track);
        EXPECT_EQ(s.codec, c.output) << int(c.source);
        EXPECT_EQ(s.width, 1920);
        EXPECT_EQ(s.height, 1080);
    }
}

// What each format makes of a ProRes and of any other source.
TEST(OutputSettings, FormatChoosesCodecAndAudio) {
    struct Case {
        OutputFormat format;
        ProResFlavour source;
        OutputCodec codec;
        OutputAudio audio;
        bool bitRate;
    };
    // The hevc format keeps a ProRes source in ProRes, and then sets no bit rate. The prores
    // format raises the 422 kinds to HQ, even proxy, and keeps 4444 for a 4444 XQ source. H.264
    // and DNxHR ignore the source's flavour.
    const Case cases[] = {
        {OutputFormat::hevc, ProResFlavour::none, OutputCodec::hevcMain10, OutputAudio::copy, true},
        {OutputFormat::hevc, ProResFlavour::lt, OutputCodec::prores422lt, OutputAudio::copy, false},
        {OutputFormat::h264, ProResFlavour::none, OutputCodec::h264High, OutputAudio::playable, true},
        {OutputFormat::h264, ProResFlavour::hq, OutputCodec::h264High, OutputAudio::playable, true},
        {OutputFormat::prores, ProResFlavour::none, OutputCodec::prores422hq, OutputAudio::pcm24, false},
        {OutputFormat::prores, ProResFlavour::p4444xq, OutputCodec::prores4444, OutputAudio::pcm24, false},
        {OutputFormat::prores, ProResFlavour::proxy, OutputCodec::prores422hq, OutputAudio::pcm24, false},
        {OutputFormat::dnxhr, ProResFlavour::none, OutputCodec::dnxhrHqx, OutputAudio::pcm24, false},
        {OutputFormat::dnxhr, ProResFlavour::hq, OutputCodec::dnxhrHqx, OutputAudio::pcm24, false},
    };
    for (const Case& c : cases) {
        VideoTrack track;
        track.prores = c.source;
        track.estimatedDataRate = 50e6;
        track.nominalFrameRate = 25;
        const VideoSettings s = outputSettings(track, c.format);
        SCOPED_TRACE(std::string(formatName(c.format)) + " from flavour " + std::to_string(int(c.source)));
        EXPECT_EQ(s.codec, c.codec);
        EXPECT_EQ(s.audio, c.audio);
        // 50 000 000 · 1.2 = 60 000 000. Codecs without a target bit rate leave both this and the
        // frame rate at 0.
        EXPECT_EQ(s.averageBitRate, c.bitRate ? 60000000 : 0);
        EXPECT_EQ(s.expectedFrameRate, c.bitRate ? 25 : 0);
    }
}

TEST(OutputSettings, FormatNamesGoBothWays) {
    for (OutputFormat f : allOutputFormats) EXPECT_EQ(formatNamed(formatName(f)), f);
    // Names match whatever their case, but h265 is not accepted as another word for hevc.
    EXPECT_EQ(formatNamed("DNxHR"), OutputFormat::dnxhr);
    EXPECT_EQ(formatNamed("H264"), OutputFormat::h264);
    EXPECT_EQ(formatNamed("h265"), std::nullopt);
    EXPECT_EQ(formatNamed(""), std::nullopt);
}

TEST(OutputSettings, HevcBitRateAndFrameRate) {
    struct Case {
        double dataRate, fps;
        int64_t bitRate;
        int expectedFps;
    };
    // The bit rate is 1.2 times the source's, at least 12 000 000, with the fraction cut off: 8e6
    // gives 9.6e6 and is raised to the minimum, while 33333333.3 gives 39999999.96 and becomes
    // 39999999. An unknown source rate of 0 also ends at the minimum. The frame rate is rounded to
    // the nearest whole number, 29.5 going up to 30, and an unknown 0 stays 0.
    const Case cases[] = {
        {8e6, 23.976, 12000000, 24},   {50e6, 29.97, 60000000, 30}, {0, 59.94, 12000000, 60},
        {10000001, 0, 12000001, 0},    {20e6, 25, 24000000, 25},    {33333333.3, 29.5, 39999999, 30},
    };
    for (const Case& c : cases) {
        VideoTrack track;
        track.estimatedDataRate = c.dataRate;
        track.nominalFrameRate = c.fps;
        const VideoSettings s = outputSettings(track);
        EXPECT_EQ(s.averageBitRate, c.bitRate) << c.dataRate;
        EXPECT_EQ(s.expectedFrameRate, c.expectedFps) << c.fps;
    }
}

}  // namespace
}  // namespace kolvex
