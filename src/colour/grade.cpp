// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/grade.h"

#include <algorithm>
#include <cmath>

#include "colour/grade_kernels.h"
#include "colour/parallel.h"

namespace kolvex {

float knee(float x) {
    constexpr float k = 0.75f;
    if (x <= k) return x;
    return k + (1.f - k) * (1.f - std::exp(-(x - k) / (1.f - k)));
}

float aces(float x) {
    x = std::max(x, 0.f);
    const float y = (x * (2.51f * x + 0.03f)) / (x * (2.43f * x + 0.59f) + 0.14f);
    return std::clamp(y, 0.f, 1.f);
}

Grade::Grade(Look look) : look_(look), lut_(1024), m_(matrix(look)) {
    for (int i = 0; i < 1024; ++i) lut_[i] = float(decode(look, i / 1023.0));
    pairs_.resize(2048);
    for (int i = 0; i < 1024; ++i) {
        pairs_[2 * i] = lut_[i];
        pairs_[2 * i + 1] = i < 1023 ? lut_[i + 1] - lut_[i] : 0.f;
    }
}

float Grade::dec(float v) const {
    float cv = v * 876.f + 64.f;
    cv = cv > 0.f ? std::min(cv, 1023.f) : 0.f;  // NaN reads the first entry
    const int i = int(cv);
    if (i >= 1023) return lut_[1023];
    const float f = cv - float(i);
    return lut_[i] + f * (lut_[i + 1] - lut_[i]);
}

Rgba Grade::pixel(const Rgba& s, const GradeParams& p, bool measure) const {
    const bool log = isLog(look_);
    Vec3f c;
    if (log) {
        const Vec3f l = {dec(s[0]), dec(s[1]), dec(s[2])};
        for (int i = 0; i < 3; ++i)
            c[i] = float(m_[i][0]) * l[0] + float(m_[i][1]) * l[1] + float(m_[i][2]) * l[2];
    } else {
        for (int i = 0; i < 3; ++i) c[i] = std::pow(std::max(s[i], 0.f), 2.4f);
    }
    if (measure) return {c[0], c[1], c[2], 1.f};

    const float black = p.levels[0];
    const float range = std::max(p.levels[1] - p.levels[0], 0.2f);
    Rgba out{0, 0, 0, s[3]};
    for (int i = 0; i < 3; ++i) {
        float x = std::max(c[i] * p.gain[i], 0.f);
        x = log ? aces(x) : knee(x);
        float v = std::pow(x, 1.f / 2.4f);
        v = std::clamp((v - black) / range, 0.f, 1.f);
        out[i] = v + p.levels[2] * v * (1.f - v) * (2.f * v - 1.f);
    }
    return out;
}

namespace {

detail::KernelParams kernelParams(Look look, const std::vector<float>& pairs, const Matrix3& m,
                                  const GradeParams& p, bool measure) {
    detail::KernelParams k;
    k.table = pairs.data();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k.m[r * 3 + c] = float(m[r][c]);
    for (int i = 0; i < 3; ++i) k.gain[i] = p.gain[i];
    k.black = p.levels[0];
    k.invRange = 1.f / std::max(p.levels[1] - p.levels[0], 0.2f);
    k.scurve = p.levels[2];
    k.isLog = isLog(look);
    k.measure = measure;
    return k;
}

}  // namespace

void Grade::render(const RgbaFloatImage& src, const RgbaFloatImage& dst, const GradeParams& p,
                   bool measure) const {
    const int height = std::min(src.height, dst.height);
    if (std::min(src.width, dst.width) <= 0 || height <= 0) return;
    const auto k = kernelParams(look_, pairs_, m_, p, measure);
    parallelFor(height, [&](int y0, int y1) { detail::renderRgbaRows(src, dst, k, y0, y1); });
}

void Grade::renderYuv(const YuvImage& src, const YuvImage& dst, const GradeParams& p) const {
    if (src.width <= 0 || src.height <= 0 || src.width != dst.width || src.height != dst.height)
        return;
    const auto k = kernelParams(look_, pairs_, m_, p, false);
    const int chromaRows = (dst.height + (1 << dst.log2ChromaH) - 1) >> dst.log2ChromaH;
    parallelFor(chromaRows, [&](int c0, int c1) { detail::renderYuvRows(src, dst, k, c0, c1); });
}

void Grade::measureDownscaled(const YuvImage& src, float* out, int outW, int outH) const {
    if (outW <= 0 || outH <= 0) return;
    if (src.width <= 0 || src.height <= 0) {  // nothing to measure: black
        for (size_t i = 0; i < size_t(outW) * outH * 4; ++i) out[i] = i % 4 == 3 ? 1.f : 0.f;
        return;
    }
    const auto k = kernelParams(look_, pairs_, m_, GradeParams{}, true);
    parallelFor(outH, [&](int r0, int r1) { detail::measureRows(src, out, outW, outH, k, r0, r1); });
}

}  // namespace kolvex
