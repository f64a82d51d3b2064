// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/preview.h"

#include <cstdint>

#include "colour/grade.h"
#include "colour/parallel.h"
#include "job/colour_job.h"
#include "platform/error.h"
#include "platform/preview_frames.h"

namespace kolvex {

namespace {

std::vector<double> spreadTimes(double duration) {
    std::vector<double> times;
    for (int k = 0; k < ClipPreview::frameCount; ++k) times.push_back((k + 0.5) / ClipPreview::frameCount * duration);
    return times;
}

const VideoFrame& middle(const std::vector<VideoFrame>& frames) { return frames[frames.size() / 2]; }

// `frame` graded as the second pass grades it, into BT.709 limited-range
// Y'CbCr (4:4:4 at 10 bits, so that no chroma is lost at this small size),
// and shown upright.
RgbaImage8 graded(const Grade& grade, const VideoFrame& frame, const FrameGrade& fg, const Transform& turn) {
    const YuvImage& src = frame.image();
    const std::size_t plane = std::size_t(src.width) * src.height;
    std::vector<uint16_t> samples(3 * plane);
    YuvImage out;
    out.width = src.width;
    out.height = src.height;
    out.bitDepth = 10;
    out.log2ChromaW = out.log2ChromaH = 0;
    for (int p = 0; p < 3; ++p) {
        out.data[p] = reinterpret_cast<uint8_t*>(samples.data() + p * plane);
        out.stride[p] = std::ptrdiff_t(2 * src.width);
    }
    grade.renderYuv(src, out, GradeParams{fg.gain, fg.levels});
    return uprightRgba(out, turn);
}

}  // namespace

ClipPreview::ClipPreview(const std::string& src) : asset_(openAsset(src)) {
    if (asset_.videoTracks.empty()) throw Error("No video in this file", 1);
    const VideoTrack& track = asset_.videoTracks.front();
    const std::vector<double> times = spreadTimes(track.duration() > 0 ? track.duration() : asset_.duration);
    sdr_ = readKeyframes(asset_, true, times, keptWidth, keptHeight);
    separate_ = convertsToBt709(track);
    if (separate_) hdr_ = readKeyframes(asset_, false, times, keptWidth, keptHeight);
}

PreviewPictures ClipPreview::pictures(Look look, Scene scene) const {
    return make(look, scene, middle(sdr_), middle(frames(isHDR(look))));
}

PreviewPictures ClipPreview::pictures(Look look, Scene scene, int fitWidth, int fitHeight) const {
    const bool hdr = isHDR(look) && separate_;
    auto reread = [&](bool toBt709) {
        std::vector<VideoFrame> one =
            readKeyframes(asset_, toBt709, {middle(frames(!toBt709)).time()}, fitWidth, fitHeight);
        return std::move(one.front());
    };
    const VideoFrame sdr = reread(true);
    if (!hdr) return make(look, scene, sdr, sdr);
    return make(look, scene, sdr, reread(false));
}

PreviewPictures ClipPreview::make(Look look, Scene scene, const VideoFrame& shownSdr, const VideoFrame& shown) const {
    // Small pictures: on the calling thread alone, never queued behind the
    // stripes of a conversion that runs meanwhile.
    ParallelLimit alone(1);
    ColourJob job(asset_.path, look, scene);
    std::vector<ColourJob::Meas> series;
    for (const VideoFrame& f : frames(isHDR(look)))
        if (auto m = job.measure(f.image(), f.time())) series.push_back(*m);
    const GainPlan plan = job.makeGains(series, true);
    const Transform& turn = asset_.videoTracks.front().preferredTransform;
    PreviewPictures p;
    p.t = shown.time();
    p.look = look;
    p.scene = scene;
    p.asFilmed = uprightRgba(shownSdr.image(), turn);
    p.corrected = graded(job.grade(), shown, plan(p.t), turn);
    return p;
}

}  // namespace kolvex
