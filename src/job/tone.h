// SPDX-License-Identifier: GPL-3.0-or-later
// The grade's tone curve and display gamma in double precision, for the
// planning side: where a linear light level lands on the display.
#pragma once

#include <algorithm>
#include <cmath>

#include "colour/look.h"

namespace kolvex {

// The filmic curve for log looks, the knee for normal video; result in 0…1.
inline double toneOf(Look look, double x) {
    if (look == Look::normal) return x <= 0.75 ? x : (1 - std::exp((x - 0.75) * -4)) * 0.25 + 0.75;
    const double y = (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    return std::clamp(y, 0.0, 1.0);
}

// tone(x) raised to 1/2.4, the display level of linear light x.
inline double displayOf(Look look, double x) {
    return std::pow(std::max(toneOf(look, x), 0.0), 0.4166666666666667);
}

}  // namespace kolvex
