// SPDX-License-Identifier: GPL-3.0-or-later
// Gain planning: from the first pass's measurements to the gain and levels of
// every frame, a smooth function of the presentation time.
#pragma once

#include <functional>
#include <vector>

#include "analysis/scene.h"
#include "colour/grade.h"
#include "colour/look.h"
#include "job/measure.h"

namespace kolvex {

// Gain and levels of one frame, as the grade takes them.
struct FrameGrade {
    Vec3f gain{1.f, 1.f, 1.f};
    Vec3f levels{0.f, 1.f, 0.f};
};

// The plan: a pure function of the presentation time, callable from any thread.
using GainPlan = std::function<FrameGrade(double t)>;

// The plan of a clip graded with `look` from its first pass's measurements for
// `scene` (possibly none: then the neutral grade throughout). With
// KOLVEX_DEBUG present it prints the measurements, unless `quiet` (the
// preview's plans).
GainPlan planGains(const std::vector<Meas>& series, Look look, Scene scene, bool quiet = false);

}  // namespace kolvex
