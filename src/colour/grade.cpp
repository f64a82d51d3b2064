// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/grade.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "colour/grade_kernels.h"
#include "colour/parallel.h"
#include "colour/primaries.h"
#include "colour/tone.h"
#include "colour/transfer.h"

namespace kolvex {

namespace {

// HDR → SDR conversion, with the conventions of ffmpeg's zscale + tonemap
// chain that users compare against: linear light where 1 is an SDR display's
// white (transfer::sdrDisplayWhite).
constexpr double signalCeiling = 1.5;  // HLG and PQ signals above it count as 1.5
constexpr double mobiusKnee = 0.3;     // the tone curve is the identity below it

double linearLight(Transfer t, double e) {
    switch (t) {
    // std::pow of a negative base with a fractional exponent is NaN, so the magnitude is raised
    // and the sign put back.
    case Transfer::sdr: return std::copysign(std::pow(std::abs(e), 2.4), e);
    case Transfer::hlg: {
        // The display light of a 1000 cd/m² display (system gamma 1.2).
        const double scene = transfer::hlgSceneLight(std::min(e, signalCeiling));
        return 1000 / transfer::sdrDisplayWhite * std::pow(scene, 1.2);
    }
    case Transfer::pq: return transfer::pqLight(std::min(e, signalCeiling)) / transfer::sdrDisplayWhite;
    }
    return 0;
}

bool toneMaps(const Signal& s) { return s.transfer != Transfer::sdr; }

// The Möbius curve's constants for `peak`: y = k·(x + a) / (x + b) above the knee.
struct Mobius {
    double a, b, k;
};
// Solves for a curve that meets the identity at the knee with slope 1 and reaches 1 at `peak`. For
// peak 10: a ≈ -0.0854, b ≈ 0.4544, k ≈ 1.0544, and y(10) = 1. The floor in b prevents a division
// by zero at peak 1, where b becomes huge and the curve practically the identity.
Mobius mobius(double peak) {
    const double j = mobiusKnee;
    const double a = -j * j * (peak - 1) / (j * j - 2 * j + peak);
    const double b = (j * j - 2 * j * peak + peak) / std::max(peak - 1, 1e-6);
    return {a, b, (b * b + 2 * b * j + j * j) / (b - a)};
}

// Linear light of each transfer, tabulated over the signal range of
// Y'CbCr pictures (R'G'B' of any legal code lies within it).
constexpr int sourceEntries = 4096;
constexpr double sourceLow = -1.25, sourceHigh = 2.25;

const std::vector<float>& sourcePairs(Transfer t) {
    // Built once, on the first call, for all three transfers. The tables then stay in place until
    // the program ends, which setSource needs because it hands the kernels a bare pointer into
    // them.
    static const std::array<std::vector<float>, 3> tables = [] {
        std::array<std::vector<float>, 3> all;
        for (Transfer tr : {Transfer::sdr, Transfer::hlg, Transfer::pq}) {
            std::vector<float> entries(sourceEntries);
            for (int i = 0; i < sourceEntries; ++i)
                entries[size_t(i)] =
                    float(linearLight(tr, sourceLow + (sourceHigh - sourceLow) * i / (sourceEntries - 1)));
            std::vector<float>& pairs = all[size_t(tr)];
            pairs.resize(2 * sourceEntries);
            for (int i = 0; i < sourceEntries; ++i) {
                pairs[2 * size_t(i)] = entries[size_t(i)];
                // Each entry sits beside its slope so that the kernels fetch both in one read. The
                // last slope is 0: a position clamped to the end returns the last entry without
                // needing one after it.
                pairs[2 * size_t(i) + 1] = i + 1 < sourceEntries ? entries[size_t(i) + 1] - entries[size_t(i)] : 0.f;
            }
        }
        return all;
    }();
    return tables[size_t(t)];
}

}  // namespace

bool toBt709(Look look, const Signal& s) { return !isHDR(look) && (s.transfer != Transfer::sdr || s.bt2020); }

Vec3f bt709Signal(const Vec3f& rgb, const Signal& s) {
    if (!s.bt2020 && s.transfer == Transfer::sdr) return rgb;
    std::array<double, 3> l, c;
    for (int i = 0; i < 3; ++i) l[size_t(i)] = linearLight(s.transfer, rgb[size_t(i)]);
    const Matrix3& m = s.bt2020 ? bt2020ToBt709 : identity3;
    for (int i = 0; i < 3; ++i) c[size_t(i)] = m[size_t(i)][0] * l[0] + m[size_t(i)][1] * l[1] + m[size_t(i)][2] * l[2];
    if (toneMaps(s)) {
        // The floor keeps the division by sig valid when no channel has positive light.
        const double sig = std::max({c[0], c[1], c[2], 1e-6});
        if (sig > mobiusKnee) {
            const Mobius mb = mobius(s.peak);
            // One ratio for all three channels preserves their proportions. With peak 10, light
            // (2, 1, 0.5) has sig 2 and ratio about 0.411, giving roughly (0.82, 0.41, 0.21).
            const double ratio = mb.k * (sig + mb.a) / (sig + mb.b) / sig;
            for (double& v : c) v *= ratio;
        }
    }
    Vec3f out;
    for (int i = 0; i < 3; ++i) out[size_t(i)] = float(std::copysign(std::pow(std::abs(c[size_t(i)]), 1 / 2.4), c[size_t(i)]));
    return out;
}

Grade::Grade(Look look) : look_(look), lut_(1024), m_(matrix(look)) {
    for (int i = 0; i < 1024; ++i) lut_[i] = float(decode(look, i / 1023.0));
    // The same table laid out for the kernels, with the slopes dec() computes on the fly; a change
    // to the interpolation has to be made in both.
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
    // Position 1023 has no following entry to interpolate towards. Below it, v = 0.1 gives 151.6,
    // so 0.4 of entry 151 plus 0.6 of entry 152.
    if (i >= 1023) return lut_[1023];
    const float f = cv - float(i);
    return lut_[i] + f * (lut_[i + 1] - lut_[i]);
}

Rgba Grade::pixel(const Rgba& src, const GradeParams& p, bool measure, const Signal& signal) const {
    Rgba s = src;
    if (toBt709(look_, signal)) {
        const Vec3f v = bt709Signal({src[0], src[1], src[2]}, signal);
        s = {v[0], v[1], v[2], src[3]};
    }
    const bool log = isLog(look_);
    Vec3f c;
    if (log) {
        const Vec3f l = {dec(s[0]), dec(s[1]), dec(s[2])};
        for (int i = 0; i < 3; ++i)
            c[i] = float(m_[i][0]) * l[0] + float(m_[i][1]) * l[1] + float(m_[i][2]) * l[2];
    } else {
        for (int i = 0; i < 3; ++i) c[i] = std::pow(std::max(s[i], 0.f), 2.4f);
    }
    // Measuring leaves before gain, tone curve and levels, so `p` has no effect on it and negative
    // light survives.
    if (measure) return {c[0], c[1], c[2], 1.f};

    const float black = p.levels[0];
    // The floor limits the stretch to five times and avoids dividing by zero or a negative range
    // when the points meet or cross. kernelParams repeats it and must agree.
    const float range = std::max(p.levels[1] - p.levels[0], 0.2f);
    Rgba out{0, 0, 0, s[3]};
    for (int i = 0; i < 3; ++i) {
        // Negative light, which the gamut matrix can produce, is cut off here; the power below
        // would turn it into NaN.
        float x = std::max(c[i] * p.gain[i], 0.f);
        x = log ? tone::filmic(x) : tone::knee(x);
        float v = std::pow(x, 1.f / 2.4f);
        v = std::clamp((v - black) / range, 0.f, 1.f);
        // The added term is zero at 0, 0.5 and 1, so those values stay put. With amount 0.5, 0.75
        // rises to about 0.797 and 0.25 falls to about 0.203.
        out[i] = v + p.levels[2] * v * (1.f - v) * (2.f * v - 1.f);
    }
    return out;
}

namespace {

// The conversion of `signal` to BT.709 (see bt709Signal), for the kernels.
void setSource(detail::KernelParams& k, const Signal& signal) {
    // The kernels convert a picture exactly when this pointer is set, so kernelParams calls
    // setSource only if toBt709 says so.
    k.source = sourcePairs(signal.transfer).data();
    // Maps a signal to a table position: the scale is 4095 / 3.5 = 1170 and the offset 1462.5, so
    // -1.25 lands on entry 0 and 2.25 on entry 4095.
    k.sourceScale = float((sourceEntries - 1) / (sourceHigh - sourceLow));
    k.sourceOffset = float(-sourceLow * (sourceEntries - 1) / (sourceHigh - sourceLow));
    k.sourceLast = float(sourceEntries - 1);
    const Matrix3& m = signal.bt2020 ? bt2020ToBt709 : identity3;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) k.toBt709[r * 3 + c] = float(m[size_t(r)][size_t(c)]);
    k.toneMap = toneMaps(signal);
    // Computed for SDR signals as well, though the kernels read the constants only when toneMap is
    // set.
    const Mobius mb = mobius(signal.peak);
    k.mobiusA = float(mb.a), k.mobiusB = float(mb.b), k.mobiusK = float(mb.k);
    k.mobiusKnee = float(mobiusKnee);
}

detail::KernelParams kernelParams(Look look, const std::vector<float>& pairs, const Matrix3& m,
                                  const GradeParams& p, bool measure, const Signal& signal) {
    detail::KernelParams k;
    if (toBt709(look, signal)) setSource(k, signal);
    // Points into the caller's vector, so the Grade that owns it must outlive the kernel run.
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

// A picture is only ever written whole: a destination of another size (a
// stream that changed its picture size, say) is an error, never a frame
// left as it was.
void checkSizes(const YuvImage& src, const YuvImage& dst) {
    // Empty pictures are refused too, even when both sizes agree.
    if (src.width > 0 && src.height > 0 && src.width == dst.width && src.height == dst.height) return;
    throw std::invalid_argument("A picture of " + std::to_string(src.width) + "×" + std::to_string(src.height) +
                                " cannot fill a frame of " + std::to_string(dst.width) + "×" +
                                std::to_string(dst.height));
}

}  // namespace

void Grade::renderYuv(const YuvImage& src, const YuvImage& dst, const GradeParams& p) const {
    checkSizes(src, dst);
    const auto k = kernelParams(look_, pairs_, m_, p, false, src.signal);
    // Stripes are counted in chroma rows, rounded up, so no two threads write the same subsampled
    // row: a height of 1081 with halved chroma gives 541.
    const int chromaRows = (dst.height + (1 << dst.log2ChromaH) - 1) >> dst.log2ChromaH;
    parallelFor(chromaRows, [&](int c0, int c1) { detail::renderYuvRows(src, dst, k, c0, c1); });
}

void Grade::measureDownscaled(const YuvImage& src, float* out, int outW, int outH) const {
    if (outW <= 0 || outH <= 0) return;
    if (src.width <= 0 || src.height <= 0) {  // nothing to measure: black
        for (size_t i = 0; i < size_t(outW) * outH * 4; ++i) out[i] = i % 4 == 3 ? 1.f : 0.f;
        return;
    }
    // Default parameters do, since measuring stops before they are used. The work is split by
    // output rows, and each stripe writes just its own.
    const auto k = kernelParams(look_, pairs_, m_, GradeParams{}, true, src.signal);
    parallelFor(outH, [&](int r0, int r1) { detail::measureRows(src, out, outW, outH, k, r0, r1); });
}

void convertToBt709(const YuvImage& src, const YuvImage& dst) {
    checkSizes(src, dst);
    // Supplies the table and matrix that kernelParams expects; it is built once and shared by
    // later calls.
    static const Grade plain(Look::normal);
    auto k = kernelParams(Look::normal, plain.pairs_, plain.m_, GradeParams{}, false, src.signal);
    // Makes the kernels stop after the conversion to BT.709. A picture that needs none passes
    // through ungraded and is just re-encoded to the matrix, range and depth of the output.
    k.signalOnly = true;
    const int chromaRows = (dst.height + (1 << dst.log2ChromaH) - 1) >> dst.log2ChromaH;
    parallelFor(chromaRows, [&](int c0, int c1) { detail::renderYuvRows(src, dst, k, c0, c1); });
}

}  // namespace kolvex
