// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/video_reader.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <queue>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/cpu_budget.h"
#include "platform/av.h"
#include "platform/colour_tags.h"
#include "platform/filter_chain.h"
#include "platform/frame_view.h"
#include "platform/open_movie.h"
#include "platform/parameter_sets.h"
#include "platform/timeline.h"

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

struct VideoReader::Impl {
    std::string path;
    VideoTrack track;
    ReaderOptions options;
    av::Format format;
    av::Codec decoder;
    AVStream* stream = nullptr;
    av::Packet packet = av::newPacket();
    std::optional<av::Timeline> times;  // the video's times made continuous (transport streams)
    av::Frame decoded = av::newFrame();
    // The resizing or repacking of every picture, when one is needed.
    std::unique_ptr<av::FilterChain> chain;
    // Interlaced pictures are first split into one frame per field, in order
    // (a deinterlacer needs the pictures around each one, so there is one);
    // `ready` holds its frames, or the decoder's, until they are handed on.
    std::unique_ptr<av::FilterChain> fields;
    std::deque<av::Frame> ready;
    bool fieldsChosen = false, fieldsFlushed = false;
    bool chainChosen = false, drained = false, demuxEnded = false;
    Size chainInput;  // the pictures `chain` is made for
    int chainFormat = -1;
    Status status = Status::reading;
    std::optional<Error> error;
    int64_t delivered = 0, packets = 0;
    int64_t lastPts = 0;  // of the last frame admitted
    int64_t admitted = 0;  // frames admitted in presentation order, chosen or not
    // Choosing frames by their packets (options.every > 1, one frame per
    // packet): each packet waits in `held`, in decoding order, until its rank
    // in presentation order is known. `unranked` holds the presentation times
    // read and not yet ranked; a time is ranked once `reorderDepth` later
    // packets were read (no stream reorders further) or the file has ended.
    // Frames of a chosen rank are decoded and delivered; the others are
    // skipped where nothing refers to them.
    bool byPacket = false;
    bool standAlone = false;  // every picture is decoded alone (intra-only)
    int reorderDepth = 0;
    // For H.264 and HEVC: the NAL length size of the packets (0: start
    // codes); -1 for other codecs, whose packets are never looked into.
    int nalLength = -1;
    std::deque<av::Packet> held;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> unranked;
    std::unordered_map<int64_t, int64_t> rankOf;
    std::unordered_set<int64_t> chosen;  // presentation times of chosen frames not yet decoded
    int64_t ranked = 0;
    int64_t endPts = INT64_MAX;  // frames after it are not delivered
    bool ended = false;          // a frame after endPts came: reading is complete
    int decodeErrors = 0, lastDecodeError = 0;
    int64_t hidden = 0;  // packets the file's edits leave out of the part it shows

    std::optional<VideoFrame> next(bool picture);
    std::optional<VideoFrame> keyframeAt(double seconds);
    // The first keyframe after a search for target; withNext: decoded with the packet after it.
    std::optional<VideoFrame> keyframeFrom(int64_t target, bool withNext = false);
    // Whether a decoded frame goes on to be delivered: its time after the
    // last one's and not after the end, and chosen (options.every).
    bool admit(const AVFrame* frame);
    VideoFrame deliver(av::Frame frame, bool picture);
    void send(const AVPacket* p);
    void rank(bool all);
    bool sendRanked();
    av::Frame convert(av::Frame frame);  // through `chain`; nullptr when it gives no picture
    void split(AVFrame* picture);  // into `ready`, through `fields` when interlaced; nullptr: the end
    bool readPacket();
    void chooseChain(const AVFrame* picture);
    void fail(Error e) {
        status = Status::failed;
        error = std::move(e);
    }
    // What `read` gives; a failure inside it ends in the failed status with
    // its error instead of leaving the reader as an exception.
    template <class Read>
    std::optional<VideoFrame> reported(Read&& read) {
        try {
            return read();
        } catch (const Error& e) {
            fail(e);
        } catch (const std::bad_alloc&) {
            fail(av::error("Out of memory reading", path, AVERROR(ENOMEM)));
        }
        return std::nullopt;
    }
};

// Every picture is delivered at the track's size (a stream may change its
// picture size midway: later pictures are scaled to it), fitted into the
// options' box, in a layout the grade reads. The chain is made for the
// pictures' size and layout, and made again when they change.
void VideoReader::Impl::chooseChain(const AVFrame* picture) {
    if (chainChosen && picture->width == chainInput.width && picture->height == chainInput.height &&
        picture->format == chainFormat)
        return;
    chainChosen = true;
    chainInput = {picture->width, picture->height};
    chainFormat = picture->format;
    const Size natural = track.naturalWidth > 0 && track.naturalHeight > 0
                             ? Size{track.naturalWidth, track.naturalHeight}
                             : Size{picture->width, picture->height};
    Size size = fitted(options, natural.width, natural.height);
    if (size.width == 0) size = natural;
    std::string filters;
    // A picture made smaller keeps a chroma sample per pixel: subsampled
    // again at its small size, its colours would blur at every edge. HDR
    // pictures stay as they are: the grade brings them to BT.709.
    if (size.width != picture->width || size.height != picture->height) {
        const bool smaller = int64_t(size.width) * size.height < int64_t(picture->width) * picture->height;
        filters = "scale=w=" + std::to_string(size.width) + ":h=" + std::to_string(size.height) + ":flags=" +
                  (smaller ? "area" : "bicubic") + "+accurate_rnd+full_chroma_inp,format=yuv444p10le";
    } else if (!av::yuvView(picture)) {
        filters = "format=yuv444p10le";  // a layout the grade cannot read as it is
    }
    chain = filters.empty() ? nullptr : std::make_unique<av::FilterChain>(filters, picture, stream->time_base, path);
}

void VideoReader::Impl::split(AVFrame* picture) {
    if (!fieldsChosen && picture) {
        fieldsChosen = true;
        if (track.interlaced || picture->interlaced_frame)
            fields = std::make_unique<av::FilterChain>("bwdif=mode=send_field:parity=auto:deint=all", picture,
                                                       stream->time_base, path,
                                                       options.threads > 0 ? options.threads : availableCpus());
    }
    if (!fields) {
        if (picture) {
            ready.push_back(av::newFrame());
            av_frame_move_ref(ready.back().get(), picture);
        }
        return;
    }
    if (picture) picture->pts = picture->best_effort_timestamp != AV_NOPTS_VALUE ? picture->best_effort_timestamp
                                                                                 : picture->pts;
    fields->push(picture);
    if (picture) av_frame_unref(picture);
    for (av::Frame f = av::newFrame(); fields->pull(f.get()); f = av::newFrame()) {
        // Back to the stream's time base (the deinterlacer halves it).
        f->pts = av_rescale_q(f->pts, fields->timeBase(), stream->time_base);
        f->best_effort_timestamp = f->pts;
        ready.push_back(std::move(f));
    }
}

av::Frame VideoReader::Impl::convert(av::Frame frame) {
    chain->push(frame.get());
    frame.reset();
    av::Frame out = av::newFrame();
    if (!chain->pull(out.get())) out.reset();  // a chain of one-picture filters gives it back at once
    return out;
}

namespace {

int64_t presentationTime(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
           : frame->pts != AV_NOPTS_VALUE                 ? frame->pts
                                                          : 0;
}

}  // namespace

bool VideoReader::Impl::admit(const AVFrame* frame) {
    const int64_t pts = presentationTime(frame);
    // Presentation times must move forward: a damaged stream can yield a
    // picture at or before the last one, which no movie can store after it.
    if (admitted > 0 && pts <= lastPts) return false;
    if (pts > endPts) {
        ended = true;
        return false;
    }
    lastPts = pts;
    const int64_t count = admitted++;
    if (options.every <= 1) return true;
    return byPacket ? chosen.erase(pts) > 0 : count % options.every == 0;
}

VideoFrame VideoReader::Impl::deliver(av::Frame frame, bool picture) {
    std::optional<YuvImage> view = av::yuvView(frame.get());
    if (!view && picture) throw av::error("Unreadable picture format in", path, AVERROR_PATCHWELCOME);
    const int64_t pts = presentationTime(frame.get());
    VideoFrame out;
    out.impl = std::make_unique<VideoFrame::Impl>();
    out.impl->pts = pts;
    out.impl->time = track.seconds(pts);
    out.impl->image = view.value_or(YuvImage{.width = 0, .height = 0});
    out.impl->frame = std::move(frame);
    ++delivered;
    return out;
}

void VideoReader::Impl::send(const AVPacket* p) {
    const int sent = avcodec_send_packet(decoder.get(), p);
    if (sent == AVERROR(ENOMEM)) throw av::error("Could not decode", path, sent);
    if (sent < 0) {  // a damaged packet is skipped, as the ffmpeg command does
        ++decodeErrors;
        lastDecodeError = sent;
    }
}

// Ranks the earliest presentation times read while more than reorderDepth
// wait (all of them at the end of the file), choosing every `every`-th.
void VideoReader::Impl::rank(bool all) {
    while (!unranked.empty() && (all || int(unranked.size()) > reorderDepth)) {
        const int64_t pts = unranked.top();
        unranked.pop();
        const int64_t r = ranked++;
        rankOf[pts] = r;
        if (r % options.every == 0) chosen.insert(pts);
    }
}

// Sends the first held packet when its rank is known: a chosen frame's in
// full, another for the decoder to skip unless a later picture refers to it
// (or not at all when each picture stands alone). One at a time, with the
// decoder's frames taken in between: a packet may be decoded only when the
// next frame is asked for, so skip_frame must still be its own then.
bool VideoReader::Impl::sendRanked() {
    while (!held.empty()) {
        AVPacket* p = held.front().get();
        // Packets the demuxer marks to be dropped (before an edit's start)
        // are decoded, never shown, and take no rank.
        const bool unshown = p->pts == AV_NOPTS_VALUE || (p->flags & AV_PKT_FLAG_DISCARD);
        bool wanted = true;
        if (!unshown) {
            const auto r = rankOf.find(p->pts);
            if (r == rankOf.end()) return false;
            wanted = r->second % options.every == 0;
            rankOf.erase(r);
        }
        // A picture nothing refers to is not even sent: in the decoder it
        // would still take a frame thread's turn.
        if (!wanted && nalLength >= 0 && unreferencedPicture(p->data, size_t(p->size), nalLength,
                                                                    stream->codecpar->codec_id == AV_CODEC_ID_HEVC)) {
            held.pop_front();
            continue;
        }
        if (wanted || !standAlone) {
            decoder->skip_frame = wanted ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
            send(p);
            held.pop_front();
            return true;
        }
        held.pop_front();
    }
    return false;
}

// Sends the next packet of the stream to the decoder (or holds it until its
// rank is known); false at the end of the file (the decoder is then drained).
bool VideoReader::Impl::readPacket() {
    if (byPacket && sendRanked()) return true;
    for (;;) {
        const int ret = av_read_frame(format.get(), packet.get());
        if (ret == AVERROR_EOF) {
            // The index promised more: the file was cut short.
            if (stream->nb_frames > 0 && packets < stream->nb_frames)
                throw av::error("Could not read all frames of", path, AVERROR_EOF);
            if (byPacket) {
                rank(true);
                if (sendRanked()) return true;
            }
            avcodec_send_packet(decoder.get(), nullptr);
            demuxEnded = true;
            return false;
        }
        if (ret < 0) throw av::error("Could not read", path, ret);
        if (packet->stream_index != stream->index) {
            av_packet_unref(packet.get());
            continue;
        }
        ++packets;
        if (packet->flags & AV_PKT_FLAG_DISCARD) ++hidden;
        times->apply(packet.get());
        if (!byPacket) {
            send(packet.get());
            av_packet_unref(packet.get());
            return true;
        }
        if (packet->pts != AV_NOPTS_VALUE && !(packet->flags & AV_PKT_FLAG_DISCARD)) unranked.push(packet->pts);
        held.push_back(av::newPacket());
        av_packet_move_ref(held.back().get(), packet.get());
        rank(false);
        if (sendRanked()) return true;
    }
}

std::optional<VideoFrame> VideoReader::Impl::next(bool picture) {
    while (status == Status::reading) {
        if (ended) {
            status = Status::completed;
            break;
        }
        if (drained) {
            // Packets but not one picture: a damaged or cut file, or pictures
            // that all lie outside the part the file shows (its edits).
            if (admitted == 0 && packets > 0 && hidden == packets)
                fail(Error(ErrorKind::noFrames, 0, "Not one frame of the video of " + path + " is to be shown"));
            else if (admitted == 0 && (decodeErrors > 0 || packets > 0))
                fail(av::error("Could not decode the video of", path,
                               decodeErrors > 0 ? lastDecodeError : AVERROR_INVALIDDATA));
            else
                status = Status::completed;
            break;
        }
        if (!ready.empty()) {
            av::Frame frame = std::move(ready.front());
            ready.pop_front();
            if (!admit(frame.get())) continue;
            if (picture) chooseChain(frame.get());
            if (chain && picture) frame = convert(std::move(frame));
            if (frame) return deliver(std::move(frame), picture);
            continue;
        }
        const int ret = avcodec_receive_frame(decoder.get(), decoded.get());
        if (ret == 0) {
            av::settleColourTags(decoded.get(), stream->codecpar);
            split(decoded.get());
            continue;
        }
        if (ret == AVERROR(EAGAIN) && !demuxEnded && !ended) {
            readPacket();
            continue;
        }
        if (ret == AVERROR_EOF || ret == AVERROR(EAGAIN)) {  // the decoder is drained
            if (fields && !fieldsFlushed) {
                fieldsFlushed = true;
                split(nullptr);
                continue;
            }
            drained = true;
            continue;
        }
        if (ret == AVERROR(ENOMEM)) throw av::error("Could not decode", path, ret);
        ++decodeErrors;  // a picture that failed to decode is skipped
        lastDecodeError = ret;
    }
    return std::nullopt;
}

std::optional<VideoFrame> VideoReader::Impl::keyframeAt(double seconds) {
    const int64_t target = track.pts(seconds);
    // A transport stream is searched by its times only: the keyframe found
    // after the place searched may lie past the time. The search then starts
    // earlier, a quarter second before, then half a second, one, two…, down
    // to the start; the first keyframe found is kept for a time before every
    // keyframe.
    const int64_t quarter = std::max<int64_t>(1, track.pts(0.25) - track.pts(0.0));
    std::optional<VideoFrame> earliest;
    int64_t from = target;
    for (int64_t back = quarter;; back *= 2) {
        std::optional<VideoFrame> f = keyframeFrom(from);
        if (f && f->pts() <= target) return f;
        if (f && (!earliest || f->pts() < earliest->pts())) earliest = std::move(f);
        if (from == INT64_MIN || back > INT64_MAX / 4 || (from <= track.startPts && earliest)) return earliest;
        // After the start, when no keyframe was found, the file's first byte:
        // a search for the first time may land past a first keyframe that is
        // decoded before it is shown.
        from = from <= track.startPts ? INT64_MIN : target - back > track.startPts ? target - back : track.startPts;
    }
}

std::optional<VideoFrame> VideoReader::Impl::keyframeFrom(int64_t target, bool withNext) {
    if (target == INT64_MIN) {  // the start of the file, where the format can search by bytes
        if (av_seek_frame(format.get(), -1, 0, AVSEEK_FLAG_BYTE) < 0) return std::nullopt;
    } else {
        av::check(av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD), "Could not search in", path);
    }
    avcodec_flush_buffers(decoder.get());
    // The stream's first keyframe after the seek is decoded alone, and
    // draining the decoder gives its picture at once. In a QuickTime movie the
    // seek lands on it; a transport stream is searched by its times only, and
    // one cut in the middle of a group of pictures starts with pictures that
    // refer to others: those are passed over (a few groups' worth at most).
    for (int skipped = 0;;) {
        const int ret = av_read_frame(format.get(), packet.get());
        if (ret < 0) return std::nullopt;
        if (packet->stream_index == stream->index && (packet->flags & AV_PKT_FLAG_KEY)) break;
        if (packet->stream_index == stream->index && ++skipped > 1000) return std::nullopt;
        av_packet_unref(packet.get());
    }
    const int64_t keyPts = packet->pts;
    avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    // withNext: the packet after it too, when it is shown later (the second
    // field of a picture coded as two, as AVCHD cameras do).
    while (withNext && av_read_frame(format.get(), packet.get()) >= 0) {
        const bool ours = packet->stream_index == stream->index;
        if (ours && keyPts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->pts > keyPts)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (ours) break;
    }
    avcodec_send_packet(decoder.get(), nullptr);
    const int ret = avcodec_receive_frame(decoder.get(), decoded.get());
    avcodec_flush_buffers(decoder.get());
    if (ret < 0) return withNext ? std::nullopt : keyframeFrom(target, true);
    av::settleColourTags(decoded.get(), stream->codecpar);
    chooseChain(decoded.get());
    av::Frame frame = av::newFrame();
    av_frame_move_ref(frame.get(), decoded.get());
    if (chain) frame = convert(std::move(frame));  // one picture per picture, at once
    if (!frame) return std::nullopt;
    return deliver(std::move(frame), true);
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
    r.times.emplace(r.stream->time_base, r.format->iformat->flags & AVFMT_TS_DISCONT);
    if (options.maxSeconds) r.endPts = track.pts(*options.maxSeconds);
    for (unsigned i = 0; i < r.format->nb_streams; ++i)
        if (int(i) != track.streamIndex) r.format->streams[i]->discard = AVDISCARD_ALL;
    const int threads = options.threads > 0 ? options.threads : availableCpus();
    // Fields are split into frames after decoding: those are chosen by count.
    r.byPacket = options.every > 1 && !track.interlaced;
    // Choosing by packet skips the pictures nothing refers to; what is left is
    // a chain of references, which frame threads can only walk one picture
    // after another. Wavefront rows spread each picture over the threads.
    const AVCodecParameters* par = r.stream->codecpar;
    const bool rows = r.byPacket && par->codec_id == AV_CODEC_ID_HEVC &&
                      hevcWavefronts(par->extradata, size_t(std::max(0, par->extradata_size)));
    r.decoder = av::openDecoder(r.format.get(), track.streamIndex, threads, asset.path, options.fast,
                                rows ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE);
    const AVCodecDescriptor* d = avcodec_descriptor_get(par->codec_id);
    r.standAlone = d && (d->props & AV_CODEC_PROP_INTRA_ONLY);
    if (const bool hevc = par->codec_id == AV_CODEC_ID_HEVC; hevc || par->codec_id == AV_CODEC_ID_H264)
        r.nalLength = nalLengthSize(par->extradata, size_t(std::max(0, par->extradata_size)), hevc);
    // H.264 and HEVC reorder at most 16 pictures.
    r.reorderDepth = r.standAlone ? 0 : 16;
}

VideoReader::~VideoReader() = default;

std::optional<VideoFrame> VideoReader::next(bool picture) {
    return impl_->reported([&] { return impl_->next(picture); });
}

std::optional<VideoFrame> VideoReader::keyframeAt(double seconds) {
    return impl_->reported([&] { return impl_->keyframeAt(seconds); });
}

VideoReader::Status VideoReader::status() const { return impl_->status; }
const std::optional<Error>& VideoReader::error() const { return impl_->error; }
int VideoReader::timeBaseNum() const { return impl_->stream->time_base.num; }
int VideoReader::timeBaseDen() const { return impl_->stream->time_base.den; }

}  // namespace kolvex
