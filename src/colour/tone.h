// SPDX-License-Identifier: GPL-3.0-or-later
// The grade's tone curves, for single precision (the grade) and double (the
// planning side). The vector kernels read the same constants.
#pragma once

#include <algorithm>
#include <cmath>

namespace kolvex::tone {

// The filmic curve of the log looks, a rational fit of a film-like tone scale:
// (x (a x + b)) / (x (c x + d) + e).
inline constexpr double filmicA = 2.51, filmicB = 0.03, filmicC = 2.43, filmicD = 0.59, filmicE = 0.14;
// The knee of normal video: the identity up to kneeStart, then rising
// smoothly towards 1.
inline constexpr double kneeStart = 0.75;

// The filmic curve, result clamped to 0…1 (negative light is black).
template <class T>
T filmic(T x) {
    x = std::max(x, T(0));
    const T y = (x * (T(filmicA) * x + T(filmicB))) / (x * (T(filmicC) * x + T(filmicD)) + T(filmicE));
    return std::clamp(y, T(0), T(1));
}

// The knee: kneeStart + (1 − kneeStart)(1 − e^(−(x − kneeStart)/(1 − kneeStart))) above kneeStart.
template <class T>
T knee(T x) {
    constexpr T k = T(kneeStart);
    if (x <= k) return x;
    return k + (T(1) - k) * (T(1) - std::exp(-(x - k) / (T(1) - k)));
}

}  // namespace kolvex::tone
