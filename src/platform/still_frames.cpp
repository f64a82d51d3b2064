#include "platform/still_frames.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/av.h"

namespace kolvex {

namespace {

struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// The track's 2×2 transform when it is a quarter turn and/or a mirror, with
// entries rounded to −1, 0 or 1; anything else (a degenerate or skewed matrix)
// is shown as stored.
Transform upright(const Transform& t) {
    const double e[4] = {t.a, t.b, t.c, t.d};
    int r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = int(std::lround(e[i]));
        if (std::abs(e[i] - r[i]) > 0.01 || std::abs(r[i]) > 1) return {};
    }
    if (std::abs(r[0] * r[3] - r[1] * r[2]) != 1) return {};
    return {double(r[0]), double(r[1]), double(r[2]), double(r[3])};
}

int swsMatrix(YuvMatrix m) {
    switch (m) {
        case YuvMatrix::bt709: return SWS_CS_ITU709;
        case YuvMatrix::bt601: return SWS_CS_ITU601;
        case YuvMatrix::bt2020: return SWS_CS_BT2020;
    }
    return SWS_CS_ITU709;
}

}  // namespace

struct StillFrameGenerator::Impl {
    std::string path;
    VideoTrack track;
    av::Format format;
    av::Codec decoder;
    AVStream* stream = nullptr;
    double tolerance = 0;
    Transform transform;
    bool quarterTurn = false;
    int width = 0, height = 0;  // of the result, upright
    av::Packet packet = av::newPacket();

    av::Frame nearest(double seconds);
    RgbaImage8 toRgba(AVFrame* frame);
    double timeOf(int64_t ts) const { return double(ts) * av_q2d(stream->time_base); }
};

// Decodes the frame nearest `seconds` within the tolerance, starting from the
// keyframe at or before it; that keyframe alone when it is close enough.
av::Frame StillFrameGenerator::Impl::nearest(double seconds) {
    const int64_t target = int64_t(std::llround(seconds / av_q2d(stream->time_base)));
    if (av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD) < 0) return nullptr;
    avcodec_flush_buffers(decoder.get());
    av::Frame best, frame = av::newFrame();
    double bestDistance = tolerance;
    bool first = true, draining = false, done = false;
    while (!done) {
        if (!draining) {
            const int ret = av_read_frame(format.get(), packet.get());
            if (ret < 0) {
                draining = true;
                avcodec_send_packet(decoder.get(), nullptr);
            } else if (packet->stream_index != stream->index) {
                av_packet_unref(packet.get());
                continue;
            } else {
                const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                const bool keyframeCloseEnough =
                    first && ts != AV_NOPTS_VALUE && std::abs(timeOf(ts) - seconds) <= tolerance;
                first = false;
                avcodec_send_packet(decoder.get(), packet.get());  // a damaged packet only loses its picture
                av_packet_unref(packet.get());
                if (keyframeCloseEnough) {
                    draining = true;  // its picture is all that is needed
                    avcodec_send_packet(decoder.get(), nullptr);
                }
            }
        }
        for (;;) {
            const int ret = avcodec_receive_frame(decoder.get(), frame.get());
            if (ret == AVERROR_EOF || (ret == AVERROR(EAGAIN) && draining)) done = true;
            if (ret < 0) break;
            const double t = timeOf(frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                                   : frame->pts);
            const double distance = std::abs(t - seconds);
            if (distance <= bestDistance) {
                bestDistance = distance;
                best = std::move(frame);
                frame = av::newFrame();
            } else {
                av_frame_unref(frame.get());
            }
            if (t >= seconds) done = true;  // later frames are only further away
            if (done) break;
        }
    }
    avcodec_flush_buffers(decoder.get());
    return best;
}

RgbaImage8 StillFrameGenerator::Impl::toRgba(AVFrame* decoded) {
    // Scaled in the stored orientation, then turned upright.
    const int sw = quarterTurn ? height : width, sh = quarterTurn ? width : height;
    av::clearUnknownColourCodes(decoded);
    av::Frame converted;
    AVFrame* src = decoded;
    if (av::needsBt709(track)) {
        // zscale resizes first, so the HDR conversion runs on the small picture.
        av::FilterChain chain(av::bt709Chain(decoded, sw, sh), decoded, stream->time_base, path);
        chain.push(decoded);
        chain.push(nullptr);
        converted = av::newFrame();
        if (!chain.pull(converted.get())) throw av::error("Could not convert a still of", path, AVERROR_UNKNOWN);
        src = converted.get();
    }
    const std::optional<YuvImage> view = av::yuvView(src);
    std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(src->width, src->height, AVPixelFormat(src->format), sw,
                                                             sh, AV_PIX_FMT_RGBA, SWS_AREA, nullptr, nullptr, nullptr));
    if (!sws) throw av::error("Could not scale a still of", path, AVERROR(EINVAL));
    if (view) {
        // BT.709 R'G'B' is taken as sRGB-encoded: no transfer conversion.
        const int* coefficients = sws_getCoefficients(swsMatrix(view->matrix));
        sws_setColorspaceDetails(sws.get(), coefficients, view->fullRange, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                                 1 << 16, 1 << 16);
    }
    std::vector<uint8_t> stored(size_t(sw) * sh * 4);
    uint8_t* dst[4] = {stored.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {sw * 4, 0, 0, 0};
    sws_scale(sws.get(), src->data, src->linesize, 0, src->height, dst, dstStride);

    RgbaImage8 out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 4);
    // Each upright pixel centre, taken back through the transform (whose
    // inverse is its transpose) to the stored pixel it shows.
    const Transform& m = transform;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = x + 0.5 - width / 2.0, v = y + 0.5 - height / 2.0;
            const int sx = std::clamp(int(std::floor(m.a * u + m.b * v + sw / 2.0)), 0, sw - 1);
            const int sy = std::clamp(int(std::floor(m.c * u + m.d * v + sh / 2.0)), 0, sh - 1);
            std::copy_n(&stored[(size_t(sy) * sw + sx) * 4], 4, &out.pixels[(size_t(y) * width + x) * 4]);
        }
    return out;
}

StillFrameGenerator::StillFrameGenerator(const AssetInfo& asset, int maxWidth, int maxHeight, double tolerance)
    : impl_(std::make_unique<Impl>()) {
    Impl& g = *impl_;
    if (asset.videoTracks.empty()) throw av::error("No video to take stills of in", asset.path, AVERROR_STREAM_NOT_FOUND);
    g.track = asset.videoTracks.front();
    g.path = asset.path;
    g.tolerance = tolerance;
    g.format = av::openMovie(asset.path, false);
    if (g.track.streamIndex < 0 || unsigned(g.track.streamIndex) >= g.format->nb_streams)
        throw av::error("No such video track in", asset.path, AVERROR_STREAM_NOT_FOUND);
    g.stream = g.format->streams[g.track.streamIndex];
    for (unsigned i = 0; i < g.format->nb_streams; ++i)
        if (int(i) != g.track.streamIndex) g.format->streams[i]->discard = AVDISCARD_ALL;
    // One thread and no loop filter: a still is one picture, shown at a few hundred pixels at most.
    g.decoder = av::openDecoder(g.format.get(), g.track.streamIndex, 1, asset.path, true);
    g.transform = upright(g.track.preferredTransform);
    g.quarterTurn = g.transform.a == 0;
    const int w = g.quarterTurn ? g.track.naturalHeight : g.track.naturalWidth;
    const int h = g.quarterTurn ? g.track.naturalWidth : g.track.naturalHeight;
    if (w <= 0 || h <= 0 || maxWidth <= 0 || maxHeight <= 0)
        throw av::error("No picture size for stills of", asset.path, AVERROR(EINVAL));
    const double scale = std::min({1.0, double(maxWidth) / w, double(maxHeight) / h});
    g.width = std::max(1, int(std::lround(w * scale)));
    g.height = std::max(1, int(std::lround(h * scale)));
}

StillFrameGenerator::~StillFrameGenerator() = default;

std::optional<RgbaImage8> StillFrameGenerator::imageAt(double seconds) {
    av::Frame frame = impl_->nearest(seconds);
    if (!frame) return std::nullopt;
    return impl_->toRgba(frame.get());
}

}  // namespace kolvex
