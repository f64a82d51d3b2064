// SPDX-License-Identifier: GPL-3.0-or-later
// The grade's tone curve and display gamma in double precision, for the
// planning side: where a linear light level lands on the display.
#pragma once

#include <algorithm>
#include <cmath>

#include "colour/look.h"
#include "colour/tone.h"

namespace kolvex {

// The filmic curve for log looks, the knee for normal video; result in 0…1.
inline double toneOf(Look look, double x) { return look == Look::normal ? tone::knee(x) : tone::filmic(x); }

// tone(x) raised to 1/2.4, the display level of linear light x.
inline double displayOf(Look look, double x) {
    return std::pow(std::max(toneOf(look, x), 0.0), 0.4166666666666667);
}

}  // namespace kolvex
