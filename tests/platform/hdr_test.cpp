// SPDX-License-Identifier: GPL-3.0-or-later
// The grade's own HDR → SDR conversion against libavfilter's chain (zscale to
// linear light, BT.709 primaries, tonemap=mobius:desat=0, zscale to BT.709),
// on real and generated HLG, PQ and BT.2020 clips.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "colour/grade.h"
#include "platform/av.h"
#include "platform/colour_tags.h"
#include "platform/filter_chain.h"
#include "platform/frame_view.h"
#include "platform/open_movie.h"
#include "support.h"

namespace kolvex {
namespace {

using namespace test;

// A 10-bit BT.709 4:4:4 picture owning its samples.
struct Picture {
    Picture(int w, int h) : samples(3 * size_t(w) * size_t(h)) {
        im.width = w, im.height = h, im.bitDepth = 10, im.log2ChromaW = im.log2ChromaH = 0;
        for (int p = 0; p < 3; ++p) {
            im.data[p] = reinterpret_cast<uint8_t*>(samples.data() + size_t(p) * w * h);
            im.stride[p] = 2 * w;
        }
    }
    int at(int p, int x, int y) const { return samples[(size_t(p) * im.height + y) * im.width + x]; }
    std::vector<uint16_t> samples;
    YuvImage im;
};

// `frame` (planar 10-bit) at full chroma, each chroma sample repeated over the
// pixels that share it (as the grade reads it), with the same tags and side data.
av::Frame fullChroma(const AVFrame* frame, const YuvImage& view) {
    av::Frame out = av::newFrame();
    out->format = AV_PIX_FMT_YUV444P10LE;
    out->width = frame->width;
    out->height = frame->height;
    EXPECT_GE(av_frame_get_buffer(out.get(), 0), 0);
    av_frame_copy_props(out.get(), frame);
    for (int p = 0; p < 3; ++p) {
        const int cw = p ? view.log2ChromaW : 0, ch = p ? view.log2ChromaH : 0;
        for (int y = 0; y < frame->height; ++y) {
            const auto* in = reinterpret_cast<const uint16_t*>(frame->data[p] + (y >> ch) * frame->linesize[p]);
            auto* o = reinterpret_cast<uint16_t*>(out->data[p] + y * out->linesize[p]);
            for (int x = 0; x < frame->width; ++x) o[x] = in[x >> cw];
        }
    }
    return out;
}

// The libavfilter chain from a BT.2020 / HLG / PQ picture to SDR BT.709
// limited range, 10-bit 4:4:4: linear light in float (1 = 100 cd/m²), BT.709
// primaries, for HLG and PQ the mobius curve without desaturation.
std::string referenceChain(const AVFrame* first) {
    const bool hdr = first->color_trc == AVCOL_TRC_ARIB_STD_B67 || first->color_trc == AVCOL_TRC_SMPTE2084;
    std::string chain = "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709";
    if (hdr) chain += ",tonemap=tonemap=mobius:desat=0";
    return chain + ",zscale=t=bt709:m=bt709:r=tv,format=yuv444p10le";
}

// Per-plane code differences of two pictures, over the pixels that `counts`.
struct Differences {
    std::array<int, 3> max{};
    std::array<double, 3> sum{};
    size_t pixels = 0;
    void add(const Picture& a, const Picture& b, int x, int y) {
        for (int p = 0; p < 3; ++p) {
            const int d = std::abs(a.at(p, x, y) - b.at(p, x, y));
            max[size_t(p)] = std::max(max[size_t(p)], d);
            sum[size_t(p)] += d;
        }
        ++pixels;
    }
    std::string text() const {
        char buf[160];
        const double n = double(std::max<size_t>(pixels, 1));
        std::snprintf(buf, sizeof buf, "%zu pixels, max %d %d %d, mean %.3f %.3f %.3f", pixels, max[0], max[1], max[2],
                      sum[0] / n, sum[1] / n, sum[2] / n);
        return buf;
    }
};

// The first frames of each clip graded for the normal look, once as decoded
// (the grade converting them) and once after the chain, which is fed the same
// full-chroma picture so that only the colour arithmetic differs: within 2
// codes on 10 bits in every plane. Except where the chain's BT.709 Y'CbCr
// clipped (a BT.2020 colour far outside BT.709, whose clipped Cb or Cr then
// shifts the other channels; the grade's own conversion keeps the colour):
// those pixels are counted apart, and are few in camera footage.
TEST(HdrToSdr, GradeMatchesTheFilterChain) {
    struct Case {
        std::string path;
        Transfer transfer;
        float peak;
        double clippedShare;  // at most, of the pixels
    };
    const Case cases[] = {
        {(mediaDir() / "android14-hevc-hlg.mp4").string(), Transfer::hlg, 10, 0.02},
        {(mediaDir() / "iphone14pro-hevc-hlg-dv84-rot90.mov").string(), Transfer::hlg, 10, 0},
        {(mediaDir() / "hevc-pq-hdr10.mp4").string(), Transfer::pq, 10, 0},  // MaxCLL 1000 cd/m²
        {clip("hlg_pattern.mov"), Transfer::hlg, 10, 0.01},  // edges of 4:2:0 chroma
        {clip("pq_cll400.mov"), Transfer::pq, 4, 0.01},
        {clip("purple_sdr2020.mov"), Transfer::sdr, 10, 0},
        // The pattern's SDR signal taken for HLG: colours far outside BT.709.
        {clip("hevc_hlg.mov"), Transfer::hlg, 10, 1},
    };
    GradeParams params;
    params.gain = {1.3f, 1.f, 0.85f};
    params.levels = {0.02f, 0.95f, 0.2f};
    const Grade normal(Look::normal);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        av::Format format = av::openMovie(c.path, false);
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        ASSERT_GE(index, 0);
        const AVStream* stream = format->streams[index];
        av::Codec decoder = av::openDecoder(format.get(), index, 2, c.path);
        av::Packet packet = av::newPacket();
        av::Frame frame = av::newFrame();
        std::unique_ptr<av::FilterChain> chain;
        Differences unclipped, clipped;
        int frames = 0;
        bool ended = false;
        while (frames < 3) {
            const int got = avcodec_receive_frame(decoder.get(), frame.get());
            if (got == AVERROR(EAGAIN) && !ended) {
                if (av_read_frame(format.get(), packet.get()) < 0) {
                    ended = true;
                    avcodec_send_packet(decoder.get(), nullptr);
                } else {
                    if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
                    av_packet_unref(packet.get());
                }
                continue;
            }
            if (got < 0) break;
            av::settleColourTags(frame.get(), stream->codecpar);
            const std::optional<YuvImage> view = av::yuvView(frame.get());
            ASSERT_TRUE(view);
            EXPECT_EQ(view->signal.transfer, c.transfer);
            EXPECT_TRUE(view->signal.bt2020);
            EXPECT_FLOAT_EQ(view->signal.peak, c.peak);
            ASSERT_TRUE(toBt709(Look::normal, view->signal));

            av::Frame full = fullChroma(frame.get(), *view);
            if (!chain)
                chain = std::make_unique<av::FilterChain>(referenceChain(full.get()), full.get(),
                                                          stream->time_base, c.path);
            chain->push(full.get());
            av::Frame converted = av::newFrame();
            ASSERT_TRUE(chain->pull(converted.get()));
            const std::optional<YuvImage> reference = av::yuvView(converted.get());
            ASSERT_TRUE(reference);
            ASSERT_EQ(reference->log2ChromaW, 0);
            ASSERT_FALSE(toBt709(Look::normal, reference->signal));

            const int w = frame->width, h = frame->height;
            Picture chained(w, h), ours(w, h), theirs(w, h);
            convertToBt709(*reference, chained.im);  // BT.709 already: only copied
            normal.renderYuv(*view, ours.im, params);
            normal.renderYuv(*reference, theirs.im, params);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    bool clips = false;
                    for (int p = 0; p < 3; ++p) clips = clips || chained.at(p, x, y) == 0 || chained.at(p, x, y) == 1023;
                    (clips ? clipped : unclipped).add(ours, theirs, x, y);
                }
            av_frame_unref(frame.get());
            ++frames;
        }
        ASSERT_EQ(frames, 3);
        std::printf("%s: %s; where the chain clipped: %s\n", fs::path(c.path).filename().c_str(),
                    unclipped.text().c_str(), clipped.text().c_str());
        EXPECT_LE(double(clipped.pixels), c.clippedShare * double(clipped.pixels + unclipped.pixels));
        EXPECT_GT(unclipped.pixels, size_t(0));
        for (int p = 0; p < 3; ++p) EXPECT_LE(unclipped.max[size_t(p)], 2) << "plane " << p << ": " << unclipped.text();
    }
}

}  // namespace
}  // namespace kolvex
