// SPDX-License-Identifier: GPL-3.0-or-later
// The per-pixel grade: LUT decode of the camera curve, gamut matrix, gain,
// filmic (log looks) or knee (normal video) tone curve, gamma 1/2.4, black and
// white points, S-curve; and the measuring mode that stops at linear light.
//
// Numeric contract: tables and matrices are built in double precision and used
// in single precision. Source colour is normalised non-linear R'G'B' (0 = code
// 64, 1 = code 940). Measuring mode gives unclamped linear light with alpha 1;
// normal mode gives display values in 0…1 with the source's alpha. The whole-frame
// paths are vectorised approximations of pixel(): display values within 1/4096,
// linear light within a relative 2e-5 (the stage-by-stage contract is written at
// the kernels, grade_kernels.cpp).
#pragma once

#include <array>
#include <vector>

#include "colour/image.h"
#include "colour/look.h"
#include "colour/parallel.h"

namespace kolvex {

using Vec3f = std::array<float, 3>;
using Rgba = std::array<float, 4>;

// Whether a look's grade first brings pictures of `signal` to SDR BT.709: looks
// that are not HDR do for HLG, PQ and BT.2020 pictures.
bool toBt709(Look look, const Signal& signal);

// One pixel's normalised R'G'B' of `signal` as SDR BT.709 R'G'B', the plain
// formula (double precision): each channel to linear light with the signal's
// curve (1 = 100 cd/m²: HLG's inverse OETF raised to 1.2 and times 10, clamped
// to 0 below black and at signal 1.5; PQ's EOTF over 100 cd/m², 0 below black,
// clamped at signal 1.5; SDR a 2.4 power, odd below 0), BT.2020 → BT.709
// primaries, then for HLG and PQ the Möbius tone curve with its knee at 0.3 and
// `signal.peak` mapped to 1, applied to max(R, G, B) and the three scaled by
// the same ratio; the result encoded with the odd 1/2.4 power (negative light
// stays negative). A signal that needs no conversion is returned as it is.
Vec3f bt709Signal(const Vec3f& rgb, const Signal& signal);

struct GradeParams {
    Vec3f gain{1.f, 1.f, 1.f};    // per-channel multipliers in linear light
    Vec3f levels{0.f, 1.f, 0.f};  // black point, white point, S-curve amount
};

class Grade {
public:
    explicit Grade(Look look);

    Look look() const { return look_; }
    // 1024 entries: decode(i / 1023) rounded to single precision.
    const std::vector<float>& lut() const { return lut_; }
    // Table read at code value clamp(v × 876 + 64, 0, 1023), linearly interpolated.
    float dec(float v) const;

    // The plain formula for one pixel: the reference every fast path is tested against.
    // A `signal` that toBt709 converts is first brought to BT.709 (bt709Signal).
    Rgba pixel(const Rgba& src, const GradeParams& p, bool measure, const Signal& signal = {}) const;

    // Fused output path: decoded Y'CbCr (any depth, subsampling, matrix, range)
    // → normalised R'G'B' → (toBt709: SDR BT.709, inside the same pass) → grade
    // → BT.709 limited-range Y'CbCr in `dst`
    // (its bitDepth and subsampling as the encoder wants; same width and height,
    // else std::invalid_argument is thrown and nothing is written). An 8-bit
    // `dst` gets an ordered dither, so smooth gradients show no bands.
    // One pass over memory, in stripes on `ex`, vectorised.
    void renderYuv(const YuvImage& src, const YuvImage& dst, const GradeParams& p,
                   const Executor& ex = Executor::serial()) const;

    // Measuring mode over a decoded Y'CbCr frame, box-filtered in linear light
    // to outW × outH interleaved RGBA floats in `out` (outW × outH × 4 floats,
    // alpha 1), whatever the source's aspect ratio. Output cell (i, j) covers source
    // columns [W·i/outW, W·(i+1)/outW) and rows likewise (at least one pixel); it is
    // the mean of a regular grid of at most 8 × 8 pixels spread evenly over the cell
    // (every pixel of a smaller cell), so a 4K frame costs about 1.3 million samples.
    // Pictures that toBt709 converts are measured after their conversion.
    // In stripes on `ex`.
    void measureDownscaled(const YuvImage& src, float* out, int outW = 192, int outH = 108,
                           const Executor& ex = Executor::serial()) const;

private:
    friend void convertToBt709(const YuvImage& src, const YuvImage& dst, const Executor& ex);
    Look look_;
    std::vector<float> lut_;
    Matrix3 m_;
    std::vector<float> pairs_;  // (lut_[i], lut_[i + 1] − lut_[i]) side by side, for the vector kernels
};

// `src` as SDR BT.709 limited-range Y'CbCr in `dst` (its depth and subsampling;
// same width and height, else std::invalid_argument), without any grade: how an
// ordinary player shows it.
// HLG, PQ and BT.2020 pictures are converted as bt709Signal does, others only
// re-encoded. Vectorised like renderYuv, in stripes on `ex`.
void convertToBt709(const YuvImage& src, const YuvImage& dst, const Executor& ex = Executor::serial());

}  // namespace kolvex
