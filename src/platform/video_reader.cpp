#include "platform/video_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "colour/parallel.h"
#include "platform/av.h"

namespace kolvex {

struct VideoFrame::Impl {
    av::Frame frame;
    YuvImage image;
    int64_t pts = 0;
    double time = 0;
};

VideoFrame::VideoFrame() = default;
VideoFrame::~VideoFrame() = default;
VideoFrame::VideoFrame(VideoFrame&&) noexcept = default;
VideoFrame& VideoFrame::operator=(VideoFrame&&) noexcept = default;
const YuvImage& VideoFrame::image() const { return impl->image; }
double VideoFrame::time() const { return impl->time; }
int64_t VideoFrame::pts() const { return impl->pts; }

namespace {

struct Size {
    int width = 0, height = 0;
};

// A picture of width × height fitted inside the options' box, even sides so
// that subsampled chroma stays whole; 0 × 0 when it fits as it is.
Size fitted(const ReaderOptions& o, int width, int height) {
    if (o.fitWidth <= 0 || o.fitHeight <= 0 || (width <= o.fitWidth && height <= o.fitHeight)) return {};
    const double scale = std::min(double(o.fitWidth) / width, double(o.fitHeight) / height);
    auto side = [&](int s) { return std::max(2, int(std::lround(s * scale / 2)) * 2); };
    return {side(width), side(height)};
}

}  // namespace

bool convertsToBt709(const VideoTrack& track) { return av::needsBt709(track); }

struct VideoReader::Impl {
    std::string path;
    VideoTrack track;
    ReaderOptions options;
    av::Format format;
    av::Codec decoder;
    AVStream* stream = nullptr;
    av::Packet packet = av::newPacket();
    av::Frame decoded = av::newFrame();
    std::optional<av::FilterChain> chain;
    bool chainChosen = false, chainFlushed = false, demuxEnded = false;
    std::atomic<bool> cancelled{false};
    Status status = Status::reading;
    std::optional<Error> error;
    int64_t delivered = 0, packets = 0;
    int64_t lastPts = 0;  // of the last delivered frame
    int64_t endPts = INT64_MAX;  // frames after it are not delivered
    bool ended = false;          // a frame after endPts came: reading is complete
    int decodeErrors = 0, lastDecodeError = 0;

    std::optional<VideoFrame> next();
    std::optional<VideoFrame> keyframeAt(double seconds);
    // The frame as delivered, or nullopt when it is dropped (time not after the last).
    std::optional<VideoFrame> deliver(av::Frame frame);
    bool readPacket();
    void chooseChain(const AVFrame* first);
    void fail(Error e) {
        status = Status::failed;
        error = std::move(e);
    }
};

void VideoReader::Impl::chooseChain(const AVFrame* first) {
    chainChosen = true;
    const Size size = fitted(options, first->width, first->height);
    std::string filters;
    // A picture made smaller keeps a chroma sample per pixel: subsampled
    // again at its small size, its colours would blur at every edge.
    const bool resized = size.width > 0;
    if (options.toBt709 && av::needsBt709(track))
        filters = av::bt709Chain(first, size.width, size.height, resized);
    else if (resized)
        filters = "scale=w=" + std::to_string(size.width) + ":h=" + std::to_string(size.height) +
                  ":flags=area+accurate_rnd+full_chroma_inp,format=yuv444p10le";
    else if (!av::yuvView(first))
        filters = "format=yuv444p10le";  // a layout the grade cannot read as it is
    if (!filters.empty()) chain.emplace(filters, first, stream->time_base, path);
}

std::optional<VideoFrame> VideoReader::Impl::deliver(av::Frame frame) {
    std::optional<YuvImage> view = av::yuvView(frame.get());
    if (!view) throw av::error("Unreadable picture format in", path, AVERROR_PATCHWELCOME);
    const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                        : frame->pts != AV_NOPTS_VALUE                 ? frame->pts
                                                                       : 0;
    // Presentation times must move forward: a damaged stream can yield a
    // picture at or before the last one, which no movie can store after it.
    if (delivered > 0 && pts <= lastPts) return std::nullopt;
    if (pts > endPts) {
        ended = true;
        return std::nullopt;
    }
    lastPts = pts;
    VideoFrame out;
    out.impl = std::make_unique<VideoFrame::Impl>();
    out.impl->pts = pts;
    out.impl->time = track.seconds(pts);
    out.impl->image = *view;
    out.impl->frame = std::move(frame);
    ++delivered;
    return out;
}

// Sends the next packet of the stream to the decoder; false at the end of
// the file (the decoder is then drained).
bool VideoReader::Impl::readPacket() {
    for (;;) {
        const int ret = av_read_frame(format.get(), packet.get());
        if (ret == AVERROR_EOF) {
            // The index promised more: the file was cut short.
            if (stream->nb_frames > 0 && packets < stream->nb_frames)
                throw av::error("Could not read all frames of", path, AVERROR_EOF);
            avcodec_send_packet(decoder.get(), nullptr);
            demuxEnded = true;
            return false;
        }
        if (ret < 0) throw av::error("Could not read", path, ret);
        const bool ours = packet->stream_index == stream->index;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (!ours) continue;
        ++packets;
        if (sent == AVERROR(ENOMEM)) throw av::error("Could not decode", path, sent);
        if (sent < 0) {  // a damaged packet is skipped, as the ffmpeg command does
            ++decodeErrors;
            lastDecodeError = sent;
        }
        return true;
    }
}

std::optional<VideoFrame> VideoReader::Impl::next() {
    while (status == Status::reading) {
        if (ended) {
            status = Status::completed;
            break;
        }
        if (cancelled) {
            status = Status::cancelled;
            break;
        }
        if (chain) {
            av::Frame converted = av::newFrame();
            if (chain->pull(converted.get())) {
                if (auto f = deliver(std::move(converted))) return f;
                continue;
            }
            if (chainFlushed) {
                status = Status::completed;
                break;
            }
        }
        const int ret = avcodec_receive_frame(decoder.get(), decoded.get());
        if (ret == 0) {
            av::settleColourTags(decoded.get(), stream->codecpar);
            if (!chainChosen) chooseChain(decoded.get());
            if (chain) {
                chain->push(decoded.get());
                av_frame_unref(decoded.get());
                continue;
            }
            av::Frame frame = av::newFrame();
            av_frame_move_ref(frame.get(), decoded.get());
            if (auto f = deliver(std::move(frame))) return f;
            continue;
        }
        if (ret == AVERROR(EAGAIN) && !demuxEnded) {
            readPacket();
            continue;
        }
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) {  // drained
            if (chain && !chainFlushed) {
                chain->push(nullptr);
                chainFlushed = true;
                continue;
            }
            if (delivered == 0 && decodeErrors > 0)
                fail(av::error("Could not decode the video of", path, lastDecodeError));
            else
                status = Status::completed;
            break;
        }
        if (ret == AVERROR(ENOMEM)) throw av::error("Could not decode", path, ret);
        ++decodeErrors;  // a picture that failed to decode is skipped
        lastDecodeError = ret;
    }
    return std::nullopt;
}

std::optional<VideoFrame> VideoReader::Impl::keyframeAt(double seconds) {
    const int64_t target = track.pts(seconds);
    av::check(av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD), "Could not search in", path);
    avcodec_flush_buffers(decoder.get());
    // The stream's first packet after the seek is the keyframe; it alone is
    // decoded, and draining the decoder gives its picture at once.
    for (;;) {
        const int ret = av_read_frame(format.get(), packet.get());
        if (ret < 0) return std::nullopt;
        if (packet->stream_index == stream->index) break;
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    avcodec_send_packet(decoder.get(), nullptr);
    const int ret = avcodec_receive_frame(decoder.get(), decoded.get());
    avcodec_flush_buffers(decoder.get());
    if (ret < 0) return std::nullopt;
    av::settleColourTags(decoded.get(), stream->codecpar);
    if (!chainChosen) chooseChain(decoded.get());
    delivered = 0;  // pictures come in the order asked for, not in time order
    if (!chain) {
        av::Frame frame = av::newFrame();
        av_frame_move_ref(frame.get(), decoded.get());
        return deliver(std::move(frame));
    }
    // Every filter of the chain gives one picture per picture, at once.
    chain->push(decoded.get());
    av_frame_unref(decoded.get());
    av::Frame converted = av::newFrame();
    if (!chain->pull(converted.get())) return std::nullopt;
    return deliver(std::move(converted));
}

VideoReader::VideoReader(const AssetInfo& asset, const VideoTrack& track, ReaderOptions options)
    : impl_(std::make_unique<Impl>()) {
    Impl& r = *impl_;
    r.path = asset.path;
    r.track = track;
    r.options = options;
    r.format = av::openMovie(asset.path, false);
    if (track.streamIndex < 0 || unsigned(track.streamIndex) >= r.format->nb_streams ||
        r.format->streams[track.streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        throw av::error("No such video track in", asset.path, AVERROR_STREAM_NOT_FOUND);
    r.stream = r.format->streams[track.streamIndex];
    if (options.maxSeconds) r.endPts = track.pts(*options.maxSeconds);
    for (unsigned i = 0; i < r.format->nb_streams; ++i)
        if (int(i) != track.streamIndex) r.format->streams[i]->discard = AVDISCARD_ALL;
    const int threads = options.threads > 0 ? options.threads : availableCpus();
    r.decoder = av::openDecoder(r.format.get(), track.streamIndex, threads, asset.path, options.fast);
}

VideoReader::~VideoReader() = default;

std::optional<VideoFrame> VideoReader::next() {
    try {
        return impl_->next();
    } catch (const Error& e) {
        impl_->fail(e);
    } catch (const std::bad_alloc&) {
        impl_->fail(av::error("Out of memory reading", impl_->path, AVERROR(ENOMEM)));
    }
    return std::nullopt;
}

std::optional<VideoFrame> VideoReader::keyframeAt(double seconds) {
    try {
        return impl_->keyframeAt(seconds);
    } catch (const std::bad_alloc&) {
        throw av::error("Out of memory reading", impl_->path, AVERROR(ENOMEM));
    }
}

void VideoReader::cancel() { impl_->cancelled = true; }
VideoReader::Status VideoReader::status() const { return impl_->status; }
const std::optional<Error>& VideoReader::error() const { return impl_->error; }
int VideoReader::timeBaseNum() const { return impl_->stream->time_base.num; }
int VideoReader::timeBaseDen() const { return impl_->stream->time_base.den; }

}  // namespace kolvex
