// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview of a clip: one of its frames as filmed and as the
// conversion will write it, graded with the conversion's own plan: made from
// the conversion's first pass once that has run for the look and scene, and
// until then (provisional) from a few small keyframes kept in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/scene.h"
#include "colour/look.h"
#include "job/measure.h"
#include "platform/asset.h"
#include "platform/pictures.h"
#include "platform/video_reader.h"

namespace kolvex {

struct PreviewPictures {
    RgbaImage8 asFilmed;   // the frame as an ordinary player shows the file (HDR brought to SDR)
    RgbaImage8 corrected;  // the same frame as the conversion writes it for the look and scene
    double t = 0;          // the frame's presentation time in seconds
    Look look = Look::normal;
    Scene scene = Scene::everyday;
    // Graded with a plan from the few kept keyframes, not yet from the
    // conversion's first pass: close, but not always what is written.
    bool provisional = true;
};

// The conversion's first pass over a whole clip for one look and scene.
struct ClipLight {
    Look look = Look::normal;
    Scene scene = Scene::everyday;
    std::vector<Meas> series;
};

class ClipPreview {
public:
    // Keyframes read, spread evenly over the clip.
    static constexpr int frameCount = 5;
    // What the kept keyframes fit inside, upright: the row's pictures at twice
    // their size, for screens of two device pixels per pixel.
    static constexpr int keptWidth = 320;
    static constexpr int keptHeight = 240;

    // Reads the keyframes (the slow part, a few small decodes) as the
    // conversion's reader reads them; they serve every look (the grade brings
    // HDR to SDR for looks that need it). Throws kolvex::Error when the clip
    // has no picture.
    explicit ClipPreview(const std::string& src);

    // The conversion's first pass for `look` and `scene` (decodes the clip
    // as the conversion does: a fraction of a second for 1080p). Safe to call
    // from several threads at once; throws kolvex::Error when the clip cannot
    // be read.
    ClipLight readTheLight(Look look, Scene scene) const;

    // The two pictures of the middle keyframe for `look` and `scene`, graded
    // at its time with the plan the conversion makes from `light` when that
    // is for the same look and scene, else (provisional) with a plan from
    // the kept keyframes measured as the first pass measures. No decoding;
    // safe to call from several threads at once.
    PreviewPictures pictures(Look look, Scene scene, const ClipLight* light = nullptr) const;
    // The same, with the middle keyframe decoded afresh to fit inside
    // fitWidth × fitHeight upright (never larger than the clip's own size).
    // Throws kolvex::Error when the keyframe cannot be read again.
    PreviewPictures pictures(Look look, Scene scene, int fitWidth, int fitHeight,
                             const ClipLight* light = nullptr) const;

private:
    // Plans (from `light` or the kept keyframes) and grades `shown` (a kept keyframe or its larger copy).
    PreviewPictures make(Look look, Scene scene, const ClipLight* light, const VideoFrame& shown) const;

    AssetInfo asset_;
    std::vector<VideoFrame> frames_;
};

}  // namespace kolvex
