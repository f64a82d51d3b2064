// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview of a clip: one of its frames as filmed and as the
// conversion will write it, made by the conversion's own measurement, plan and
// grade from a few small keyframes kept in memory.
#pragma once

#include <string>
#include <vector>

#include "analysis/scene.h"
#include "colour/look.h"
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

    // The two pictures of the middle keyframe for `look` and `scene`: every
    // kept keyframe measured as the first pass measures, a gain plan made from
    // those measurements, the middle one graded with the plan at its time.
    // No decoding; safe to call from several threads at once.
    PreviewPictures pictures(Look look, Scene scene) const;
    // The same, with the middle keyframe decoded afresh to fit inside
    // fitWidth × fitHeight upright (never larger than the clip's own size);
    // the plan is still made from the kept keyframes. Throws kolvex::Error
    // when the keyframe cannot be read again.
    PreviewPictures pictures(Look look, Scene scene, int fitWidth, int fitHeight) const;

private:
    // Measures the kept keyframes, plans, and grades `shown` (one of them or its larger copy).
    PreviewPictures make(Look look, Scene scene, const VideoFrame& shown) const;

    AssetInfo asset_;
    std::vector<VideoFrame> frames_;
};

}  // namespace kolvex
