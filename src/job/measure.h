// SPDX-License-Identifier: GPL-3.0-or-later
// Frame measurement: what white-balance and exposure correction one frame
// wants, and where its darkest and brightest parts lie, all in linear light.
// Pure functions of the picture, the look and the scene; callable from any thread.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "analysis/scene.h"
#include "colour/grade.h"
#include "colour/image.h"
#include "colour/look.h"
#include "colour/parallel.h"

namespace kolvex {

// One frame measurement of the first pass.
struct Meas {
    double t = 0;                       // the frame's presentation time in seconds
    std::array<double, 3> wb{0, 0, 0};  // natural logs of per-channel multipliers
    double ex = 0;                      // natural log of the exposure multiplier
    double black = 0;                   // linear luminance at the 1st percentile
    double white = 1.0;                 // linear luminance at the 99.5th percentile
};

// The size a frame is reduced to before it is measured, whatever its own.
inline constexpr int measureWidth = 192;
inline constexpr int measureHeight = 108;

// The linear light that the grade of `look`, with gain 1 and neutral levels,
// shows at display level `display` (0…1): bisection over 0…20, 60 steps.
double lightFor(Look look, double display);

// The light levels a measurement aims at or guards, each lightFor one display level.
struct Targets {
    double snowTarget;     // 0.88: where the snow is put
    double midTarget;      // 0.42: what a dark middle is brightened towards
    double highTarget;     // 0.97: how far the highlights allow brightening
    double hdrHighTarget;  // 0.9: where log and HDR looks bring a bright 98th percentile down to
};
// The targets of a look (they follow its tone curve only), computed once.
const Targets& targets(Look look);

// The measurement of a picture already graded in measuring mode and reduced to
// measureWidth × measureHeight interleaved linear RGBA floats (`rgba` holds
// exactly that many), taken at time t. Nothing when a snow measurement finds
// too little snow-like area (the frame is then left out of the series).
std::optional<Meas> measureLinear(std::span<const float> rgba, double t, Look look, Scene scene);

// One decoded frame at time t measured for the grade's look and `scene`: graded
// in measuring mode, reduced (in stripes on `ex`) into a picture of its own,
// then measured as measureLinear does.
std::optional<Meas> measure(const YuvImage& frame, double t, const Grade& grade, Scene scene,
                            const Executor& ex = Executor::serial());

}  // namespace kolvex
