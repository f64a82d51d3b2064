// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/still_frames.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "platform/cpu_budget.h"
#include "platform/av.h"
#include "platform/colour_tags.h"
#include "platform/frame_pictures.h"
#include "platform/frame_view.h"
#include "platform/open_movie.h"
#include "platform/memory_budget.h"

namespace kolvex {

namespace {

// Pictures a decoder holds besides one per thread: references and reordering.
constexpr int decoderPictures = 6;
// A packet of this much data costs about as much to decode again as an average
// picture of a camera's bit rate; a larger one counts as several.
constexpr int64_t costlyPacketBytes = 64 << 10;

}  // namespace

// How one still is decoded: seek to the keyframe at or before seekPts and
// decode from the sample whose decoding time is keyDts on (the packets before
// it are only read), either that keyframe alone or on to the first frame at or
// after `stop`; a frame after `hi` gives no still.
struct Plan {
    int64_t seekPts = 0, keyDts = INT64_MIN, stop = 0, hi = INT64_MAX;
    bool keyframeOnly = false;
    bool operator==(const Plan&) const = default;
};

struct StillFrameGenerator::Impl {
    std::string path;
    VideoTrack track;
    av::Format format;
    av::Codec decoder;
    AVStream* stream = nullptr;
    StillOptions options;
    Transform transform;
    bool quarterTurn = false;
    int width = 0, height = 0;  // of the result, upright
    av::Packet packet = av::newPacket();

    bool indexed = true;  // the demuxer's index lists every sample (not for transport streams)
    int64_t shift = 0;    // presentation minus decoding time of the first sample

    std::optional<Plan> plan(double seconds);
    std::vector<av::Frame> decode(const std::vector<Plan>& plans);
    std::vector<std::optional<RgbaImage8>> stills(const std::vector<Plan>& plans);
    RgbaImage8 toRgba(AVFrame* frame);
};

// Chooses the picture as StillOptions says, from the demuxer's index: the
// samples in decoding order with their decoding times, sizes and keyframe
// flags. A sample's presentation time is taken as its decoding time + shift
// (exact for keyframes, within the reordering depth for the others).
std::optional<Plan> StillFrameGenerator::Impl::plan(double seconds) {
    const double unit = av_q2d(stream->time_base);
    const int64_t t = track.pts(seconds), d = std::llround(options.tolerance / unit);
    const int64_t lo = t - d, hi = t + d;
    // A transport stream has no index (the demuxer notes the keyframes it
    // has read), and its seeks land on any picture: decoding starts a second
    // before the window (AVCHD's groups of pictures last half a second), from
    // the first keyframe the decoder meets.
    const int n = indexed ? avformat_index_get_entries_count(stream) : 0;
    if (n == 0) return Plan{.seekPts = lo - std::llround(1 / unit), .stop = lo, .hi = hi};
    const auto entry = [&](int i) { return avformat_index_get_entry(stream, i); };
    const auto pts = [&](int i) { return entry(i)->timestamp + shift; };
    const auto key = [&](int i) { return (entry(i)->flags & AVINDEX_KEYFRAME) != 0; };
    const auto keyframe = [&](int i) {
        return Plan{.seekPts = pts(i), .keyDts = entry(i)->timestamp, .stop = pts(i), .keyframeOnly = true};
    };
    // A window well outside the samples' times holds no frame.
    const int64_t slack = n > 1 ? 16 * (pts(n - 1) - pts(0)) / (n - 1) : 0;
    if (hi < pts(0) - slack || lo > pts(n - 1) + slack) return std::nullopt;
    int first = 0;  // the first sample at or after lo
    for (int step = n; step > 0; step /= 2)
        while (first + step <= n && pts(first + step - 1) < lo) first += step;
    int end = first;
    while (end < n && pts(end) <= hi) ++end;
    const auto distance = [&](int64_t p) { return p > t ? p - t : t - p; };
    int best = -1;
    for (int i = first; i < end; ++i)
        if (key(i) && (best < 0 || distance(pts(i)) < distance(pts(best)))) best = i;
    if (best >= 0) return keyframe(best);
    int before = first - 1, after = end;
    while (before >= 0 && !key(before)) --before;
    while (after < n && !key(after)) ++after;
    if (before < 0) return after < n ? std::optional(keyframe(after)) : Plan{.seekPts = t, .stop = lo, .hi = hi};
    // The pictures that decoding on from the keyframe before costs, a picture
    // of much data (a high bit rate) counting as several. The index does not
    // tell which pictures no other one refers to (skipped): taken as every
    // other one, as with the B-frames of cameras and encoders; decode() then
    // stops at maxDecodes pictures decoded.
    int reach = before;
    for (int64_t cost = 0; reach < first; ++reach) {
        cost += std::max<int64_t>(1, entry(reach)->size / costlyPacketBytes);
        if (options.maxDecodes >= 0 && cost > 2 * int64_t(options.maxDecodes)) break;
    }
    const Plan decodeOn{.seekPts = pts(before), .keyDts = entry(before)->timestamp, .stop = lo, .hi = hi};
    if (reach >= first) return decodeOn;
    // The window is out of reach: the frame nearest t of those that are in
    // reach, decoded on from the keyframe before or the keyframe after.
    const int last = std::max(before, reach - 1);
    if (after < n && distance(pts(after)) < distance(pts(last))) return keyframe(after);
    if (last == before) return keyframe(before);
    return Plan{.seekPts = pts(before), .keyDts = entry(before)->timestamp, .stop = pts(last)};
}

// Seeks and decodes as the plans say: plans that start from the same
// keyframe, in the order of their stops, are served by one decode, skipping
// the pictures before the next stop that no later one refers to.
std::vector<av::Frame> StillFrameGenerator::Impl::decode(const std::vector<Plan>& plans) {
    std::vector<av::Frame> results(plans.size());
    const Plan& start = plans.front();
    if (av_seek_frame(format.get(), stream->index, start.seekPts, AVSEEK_FLAG_BACKWARD) < 0) return results;
    avcodec_flush_buffers(decoder.get());
    decoder->skip_frame = AVDISCARD_DEFAULT;
    const bool keyframeOnly = std::all_of(plans.begin(), plans.end(), [](const Plan& p) { return p.keyframeOnly; });
    av::Frame frame = av::newFrame();
    size_t next = 0;  // the first plan not served yet
    int decoded = 0;  // pictures received
    bool draining = false;
    while (next < plans.size()) {
        const int ret = avcodec_receive_frame(decoder.get(), frame.get());
        if (ret == 0) {
            ++decoded;
            const int64_t p = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            // A keyframe's plan (first in its group) takes the first picture.
            const auto reached = [&](const Plan& q) { return q.keyframeOnly || p == AV_NOPTS_VALUE || p >= q.stop; };
            for (; next < plans.size() && reached(plans[next]); ++next)
                if (plans[next].keyframeOnly || p == AV_NOPTS_VALUE || p <= plans[next].hi)
                    results[next].reset(av_frame_clone(frame.get()));
            // Out of pictures to spend: the plans left get the nearest one reached.
            if (options.maxDecodes >= 0 && decoded >= std::max(1, options.maxDecodes))
                for (; next < plans.size(); ++next) results[next].reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
            continue;
        }
        if (ret != AVERROR(EAGAIN) || draining) break;  // the end, or a decoder that cannot go on
        if (av_read_frame(format.get(), packet.get()) < 0) {
            draining = true;
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        // The seek may land on an earlier keyframe than the one planned.
        if (packet->stream_index == stream->index && (packet->dts == AV_NOPTS_VALUE || packet->dts >= start.keyDts)) {
            // Pictures before the next stop are only needed when others refer to them.
            if (!keyframeOnly)
                decoder->skip_frame = packet->pts != AV_NOPTS_VALUE && packet->pts < plans[next].stop
                                          ? AVDISCARD_NONREF
                                          : AVDISCARD_DEFAULT;
            avcodec_send_packet(decoder.get(), packet.get());  // a damaged packet only loses its picture
            if (keyframeOnly) {
                draining = true;  // its picture is all that is needed
                avcodec_send_packet(decoder.get(), nullptr);
            }
        }
        av_packet_unref(packet.get());
    }
    avcodec_flush_buffers(decoder.get());
    return results;
}

std::vector<std::optional<RgbaImage8>> StillFrameGenerator::Impl::stills(const std::vector<Plan>& plans) {
    std::vector<std::optional<RgbaImage8>> made(plans.size());
    std::vector<av::Frame> frames = decode(plans);
    for (size_t i = 0; i < plans.size(); ++i)
        if (frames[i]) made[i] = toRgba(frames[i].get());
    return made;
}

RgbaImage8 StillFrameGenerator::Impl::toRgba(AVFrame* decoded) {
    // Scaled in the stored orientation, then turned upright.
    const int sw = quarterTurn ? height : width, sh = quarterTurn ? width : height;
    av::settleColourTags(decoded, stream->codecpar);
    if (av::needsBt709(decoded)) return av::uprightRgbaAsBt709(decoded, transform, sw, sh, path);
    return av::uprightRgba(decoded, transform, sw, sh, path, false);
}

std::unique_ptr<StillFrameGenerator::Impl> StillFrameGenerator::open() const {
    auto g = std::make_unique<Impl>();
    g->track = asset_.videoTracks.front();
    g->path = asset_.path;
    g->options = options_;
    g->format = av::openMovie(asset_.path, false);
    g->indexed = !av::isTransportStream(asset_.path);
    if (g->track.streamIndex < 0 || unsigned(g->track.streamIndex) >= g->format->nb_streams)
        throw av::error("No such video track in", asset_.path, AVERROR_STREAM_NOT_FOUND);
    g->stream = g->format->streams[g->track.streamIndex];
    for (unsigned i = 0; i < g->format->nb_streams; ++i)
        if (int(i) != g->track.streamIndex) g->format->streams[i]->discard = AVDISCARD_ALL;
    // No loop filter: a still is shown at a few hundred pixels at most.
    g->decoder =
        av::openDecoder(g->format.get(), g->track.streamIndex, threads_, asset_.path, true, FF_THREAD_SLICE);
    // Seeks take presentation times, the index holds decoding times: the first
    // sample tells the difference (the mov demuxer's shift of the times).
    while (av_read_frame(g->format.get(), g->packet.get()) >= 0) {
        const bool ours = g->packet->stream_index == g->stream->index;
        if (ours && g->packet->pts != AV_NOPTS_VALUE && g->packet->dts != AV_NOPTS_VALUE)
            g->shift = g->packet->pts - g->packet->dts;
        av_packet_unref(g->packet.get());
        if (ours) break;
    }
    g->transform = g->track.preferredTransform;
    g->quarterTurn = turnsSideways(g->transform);
    const int w = g->quarterTurn ? g->track.naturalHeight : g->track.naturalWidth;
    const int h = g->quarterTurn ? g->track.naturalWidth : g->track.naturalHeight;
    if (w <= 0 || h <= 0 || maxWidth_ <= 0 || maxHeight_ <= 0)
        throw av::error("No picture size for stills of", asset_.path, AVERROR(EINVAL));
    const double scale = std::min({1.0, double(maxWidth_) / w, double(maxHeight_) / h});
    g->width = std::max(1, int(std::lround(w * scale)));
    g->height = std::max(1, int(std::lround(h * scale)));
    return g;
}

StillFrameGenerator::StillFrameGenerator(const AssetInfo& asset, int maxWidth, int maxHeight, StillOptions options)
    : asset_(asset), maxWidth_(maxWidth), maxHeight_(maxHeight), options_(options) {
    if (asset.videoTracks.empty()) throw av::error("No video to take stills of in", asset.path, AVERROR_STREAM_NOT_FOUND);
    // The copies share the memory budget with their decoders' pictures.
    const VideoTrack& v = asset.videoTracks.front();
    const int cpus = budget().cpus();
    copies_ = std::clamp(std::min(options.parallel, cpus), 1, 16);
    // The copies run side by side; a picture larger than 1080p is also decoded
    // in slices (rows of an HEVC picture in waves) on the CPUs left over.
    // Frame threads made the decoding up to a still slower on a busy machine.
    if (int64_t(v.naturalWidth) * v.naturalHeight > 1920 * 1088) threads_ = std::clamp(cpus / copies_, 1, 4);
    const uint64_t picture = uint64_t(std::max(v.naturalWidth, 1)) * uint64_t(std::max(v.naturalHeight, 1)) * 3;
    while (copies_ > 1 && uint64_t(copies_) * (1 + decoderPictures) * picture > memoryBudget() / 2) --copies_;
    impl_ = open();
}

StillFrameGenerator::~StillFrameGenerator() = default;

std::optional<RgbaImage8> StillFrameGenerator::imageAt(double seconds) {
    const std::optional<Plan> plan = impl_->plan(seconds);
    return plan ? impl_->stills({*plan}).front() : std::nullopt;
}

std::vector<std::optional<RgbaImage8>> StillFrameGenerator::imagesAt(const std::vector<double>& seconds) {
    // Requests that come to the same picture (one keyframe for a short clip)
    // decode it once, and those that decode from the same keyframe share the
    // decoding: one group of plans per keyframe, in the order of their stops.
    std::vector<Plan> plans;
    std::vector<int> which(seconds.size(), -1);
    for (size_t i = 0; i < seconds.size(); ++i) {
        if (const std::optional<Plan> p = impl_->plan(seconds[i])) {
            const auto same = std::find(plans.begin(), plans.end(), *p);
            which[i] = int(same - plans.begin());
            if (same == plans.end()) plans.push_back(*p);
        }
    }
    std::vector<std::vector<size_t>> groups;
    for (size_t i = 0; i < plans.size(); ++i) {
        const auto sameStart = [&](const std::vector<size_t>& g) {
            return plans[g.front()].seekPts == plans[i].seekPts && plans[g.front()].keyDts == plans[i].keyDts;
        };
        if (const auto g = std::find_if(groups.begin(), groups.end(), sameStart); g != groups.end())
            g->push_back(i);
        else
            groups.push_back({i});
    }
    for (std::vector<size_t>& g : groups)
        std::sort(g.begin(), g.end(), [&](size_t a, size_t b) { return plans[a].stop < plans[b].stop; });
    std::vector<std::optional<RgbaImage8>> made(plans.size());
    std::atomic<size_t> next{0};
    const auto work = [&](Impl& g) {
        for (size_t i; (i = next++) < groups.size();) {
            std::vector<Plan> group;
            for (size_t k : groups[i]) group.push_back(plans[k]);
            try {
                std::vector<std::optional<RgbaImage8>> stills = g.stills(group);
                for (size_t k = 0; k < group.size(); ++k) made[groups[i][k]] = std::move(stills[k]);
            } catch (...) {
                // these stills cannot be made
            }
        }
    };
    // Helpers of all generators on one budget together stay within its CPUs:
    // with many analyses at once each takes its stills alone.
    const CpuBudget::Lease lease = budget().helpers(int(std::min(size_t(copies_), groups.size())) - 1);
    std::vector<std::thread> helpers;
    for (int k = 0; k < lease.count(); ++k)
        helpers.emplace_back([&] {
            try {
                work(*open());
            } catch (...) {
                // the file could not be opened again: the others take its share
            }
        });
    work(*impl_);
    for (std::thread& t : helpers) t.join();
    std::vector<std::optional<RgbaImage8>> out(seconds.size());
    for (size_t i = 0; i < seconds.size(); ++i)
        if (which[i] >= 0) out[i] = made[size_t(which[i])];
    return out;
}

}  // namespace kolvex
