// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/preview.h"

#include <cstdint>

#include "colour/grade.h"
#include "job/colour_job.h"
#include "job/plan.h"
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

// A 10-bit 4:4:4 BT.709 limited-range picture of width × height (no chroma
// is lost at this small size), owning its samples.
struct Picture444 {
    Picture444(int width, int height) : samples(3 * std::size_t(width) * height) {
        const std::size_t plane = std::size_t(width) * height;
        image.width = width;
        image.height = height;
        image.bitDepth = 10;
        image.log2ChromaW = image.log2ChromaH = 0;
        for (int p = 0; p < 3; ++p) {
            image.data[p] = reinterpret_cast<uint8_t*>(samples.data() + p * plane);
            image.stride[p] = std::ptrdiff_t(2 * width);
        }
    }
    std::vector<uint16_t> samples;
    YuvImage image;
};

// `frame` graded as the second pass grades it, shown upright, scaled to
// width × height as stored (0 × 0: its own size). The grade is not linear:
// a frame graded at full size and then scaled differs visibly on fine detail
// from one scaled first, so the exact pictures are graded at full size.
RgbaImage8 graded(const Grade& grade, const VideoFrame& frame, const FrameGrade& fg, const Transform& turn,
                  int width = 0, int height = 0) {
    const YuvImage& src = frame.image();
    Picture444 out(src.width, src.height);
    grade.renderYuv(src, out.image, GradeParams{fg.gain, fg.levels});
    return uprightRgba(out.image, turn, width, height);
}

// `frame` as an ordinary player shows it (HDR brought to SDR), upright.
RgbaImage8 asFilmed(const VideoFrame& frame, const Transform& turn) {
    const YuvImage& src = frame.image();
    if (!toBt709(Look::normal, src.signal)) return uprightRgba(src, turn);
    Picture444 out(src.width, src.height);
    convertToBt709(src, out.image);
    return uprightRgba(out.image, turn);
}

}  // namespace

ClipPreview::ClipPreview(const std::string& src) : asset_(openAsset(src)) {
    if (asset_.videoTracks.empty()) throw Error(ErrorKind::noVideo);
    const VideoTrack& track = asset_.videoTracks.front();
    const std::vector<double> times = spreadTimes(track.duration() > 0 ? track.duration() : asset_.duration);
    frames_ = readKeyframes(asset_, times, keptWidth, keptHeight);
}

ClipLight ClipPreview::readTheLight(Look look, Scene scene) const {
    // On the process's budget: a conversion that runs meanwhile has stripes
    // of its own, so these never queue behind them.
    ColourJob job(asset_.path, look, scene);
    const VideoTrack& track = asset_.videoTracks.front();
    const double duration = track.duration() > 0 ? track.duration() : asset_.duration;
    return ClipLight{look, scene, job.readTheLight(asset_, duration, false)};
}

PreviewPictures ClipPreview::pictures(Look look, Scene scene, const ClipLight* light) const {
    return make(look, scene, light, middle(frames_));
}

PreviewPictures ClipPreview::pictures(Look look, Scene scene, int fitWidth, int fitHeight,
                                      const ClipLight* light) const {
    std::vector<VideoFrame> one = readKeyframes(asset_, {middle(frames_).time()}, fitWidth, fitHeight);
    return make(look, scene, light, one.front());
}

PreviewPictures ClipPreview::make(Look look, Scene scene, const ClipLight* light, const VideoFrame& shown) const {
    // Small pictures: measured and graded on the calling thread alone, never
    // queued behind the stripes of a conversion that runs meanwhile.
    const Grade grade(look);
    const bool exact = light && light->look == look && light->scene == scene;
    std::vector<Meas> fromKeyframes;
    if (!exact)
        for (const VideoFrame& f : frames_)
            if (auto m = measure(f.image(), f.time(), grade, scene)) fromKeyframes.push_back(*m);
    const GainPlan plan = planGains(exact ? light->series : fromKeyframes, look, scene, true);
    const Transform& turn = asset_.videoTracks.front().preferredTransform;
    PreviewPictures p;
    p.t = shown.time();
    p.look = look;
    p.scene = scene;
    p.provisional = !exact;
    p.asFilmed = asFilmed(shown, turn);
    if (exact) {
        // The same frame at its own size, graded as the conversion grades it, then scaled.
        const std::vector<VideoFrame> full = readKeyframes(asset_, {p.t}, 0, 0);
        p.corrected = graded(grade, full.front(), plan(p.t), turn, shown.image().width, shown.image().height);
    } else {
        p.corrected = graded(grade, shown, plan(p.t), turn);
    }
    return p;
}

}  // namespace kolvex
