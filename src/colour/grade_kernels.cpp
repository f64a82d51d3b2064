// SPDX-License-Identifier: GPL-3.0-or-later
// The vector kernels of the grade, compiled once per instruction set (Highway)
// and chosen at run time for the CPU in use.
//
// Numeric contract, stage by stage (all arithmetic in single precision):
//  1. Samples in. Y'CbCr samples are widened to float and normalised:
//     limited range Y' = (Y − 16·2^(d−8)) / (219·2^(d−8)), C' = (C − 128·2^(d−8)) / (224·2^(d−8));
//     full range Y' = Y / (2^d − 1), C' = (C − 2^(d−1)) / (2^d − 1). Chroma comes from the
//     sample the pixel shares (x >> log2ChromaW, y >> log2ChromaH: co-sited or nearest).
//     R'G'B' = Y' + (source matrix) · (Cb', Cr'): 0 = video black, 1 = video white, unclamped.
//  1b. SDR BT.709 (Y'CbCr pictures that toBt709 converts): per channel the transfer's table
//     (4096 entries over signal −1.25 … 2.25, read like the look tables), the BT.2020 → BT.709
//     matrix, the Möbius curve on max(R, G, B) (its division exact); the normal look takes
//     max(light, 0) as its linear light, log looks the odd 1/2.4 power (polynomials below).
//  2. Linear light. Log looks: per channel cv = clamp(v·876 + 64, 0, 1023) (NaN → 0),
//     table[⌊cv⌋] + (cv − ⌊cv⌋)·slope[⌊cv⌋] (one fused multiply-add) with slope[i] =
//     table[i+1] − table[i] in float, the same numbers as the plain lerp; then the
//     gamut matrix. Normal: max(v, 0)^2.4 with the power function of stage 3.
//     Measuring mode ends here: unclamped, alpha 1.
//  3. Display. max(c·gain, 0); the filmic curve (log looks, its division as a refined reciprocal) or
//     knee (normal), both in 0…1; x^(1/2.4) as 2^(log2(x)/2.4) with the polynomials below
//     (relative error below 5e-6), x below 1e-30 giving 3e-13 instead of 0; levels
//     clamp((v − black)·1/max(white − black, 0.2), 0, 1); S-curve. Result 0…1, alpha passed.
//     Against the plain formula (Grade::pixel) the display values differ by well under 1/4096.
//  4. Samples out. BT.709: Y' = 0.2126 R' + 0.7152 G' + 0.0722 B', Cb' = (B' − Y')/1.8556,
//     Cr' = (R' − Y')/1.5748; subsampled chroma is the mean C' of the pixels sharing the
//     sample. Codes Y = 16·2^(d−8) + 219·2^(d−8)·Y', C = 128·2^(d−8) + 224·2^(d−8)·C',
//     rounded to nearest (ties to even) and clamped to 0 … 2^d − 1; 8-bit outputs first get an
//     ordered 2 × 2 dither (−3/8, +1/8 / +3/8, −1/8 of a code, the chroma planes' patterns
//     shifted), which keeps the grade's finer steps as the mean of each block: no bands on
//     smooth gradients. Alpha codes are passed, rescaled when the depths differ.
// Memory: each stripe works through a handful of float row buffers (a few × width floats);
// no frame-sized intermediate exists.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "colour/grade_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/aligned_allocator.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "colour/grade_kernels.h"
#include "colour/tone.h"

HWY_BEFORE_NAMESPACE();
namespace kolvex::detail {
namespace HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<D>;
using V = hn::Vec<D>;

// ⌊x⌋ as an integer for 0 ≤ x < 2^23, without the overflow fix-ups of a conversion.
HWY_INLINE hn::Vec<DI> FloorToInt(D d, V x) {
    const DI di;
    const V whole = hn::Add(hn::Floor(x), hn::Set(d, 8388608.f));  // 2^23: integer in the mantissa
    return hn::Sub(hn::BitCast(di, whole), hn::Set(di, 0x4B000000));
}

// Even lanes of the 2n elements (lo, hi) into `even`, odd lanes into `odd`.
HWY_INLINE void Deinterleave(D d, V lo, V hi, V& even, V& odd) {
#if HWY_TARGET == HWY_SCALAR
    (void)d;
    even = lo, odd = hi;
#else
    even = hn::ConcatEven(d, hi, lo);
    odd = hn::ConcatOdd(d, hi, lo);
#endif
}

// log2(x) for normal x > 0: x = 2^e·(1 + f) with 1 + f in [√½, √2), log2(1 + f) = f·q(f),
// q of degree 5 fitted at Chebyshev nodes (error below 5e-6).
HWY_INLINE V Log2(D d, V x) {
    const DI di;
    const auto sqrtHalf = hn::Set(di, 0x3F3504F3);
    const auto t = hn::Sub(hn::BitCast(di, x), sqrtHalf);
    const V e = hn::ConvertTo(d, hn::ShiftRight<23>(t));
    const V f = hn::Sub(hn::BitCast(d, hn::Add(hn::And(t, hn::Set(di, 0x7FFFFF)), sqrtHalf)), hn::Set(d, 1.f));
    // Estrin's scheme: shorter dependency chains than Horner's.
    const V f2 = hn::Mul(f, f), f4 = hn::Mul(f2, f2);
    const V q01 = hn::MulAdd(hn::Set(d, -0.721195752f), f, hn::Set(d, 1.44270044f));
    const V q23 = hn::MulAdd(hn::Set(d, -0.366925771f), f, hn::Set(d, 0.479925573f));
    const V q45 = hn::MulAdd(hn::Set(d, -0.202289264f), f, hn::Set(d, 0.316898187f));
    const V q = hn::MulAdd(q45, f4, hn::MulAdd(q23, f2, q01));
    return hn::MulAdd(f, q, e);
}

// 2^y for y ≥ −126 (smaller y gives 2^−126): 2^round(y) placed in the exponent times a
// quartic for the rest, relative error below 4e-6.
HWY_INLINE V Exp2(D d, V y) {
    const DI di;
    const V magic = hn::Set(d, 12582912.f);  // 1.5·2^23: adding it rounds to an integer
    const V yc = hn::Min(hn::Max(y, hn::Set(d, -126.f)), hn::Set(d, 127.f));
    const V t = hn::Add(yc, magic);
    const V f = hn::Sub(yc, hn::Sub(t, magic));
    const V f2 = hn::Mul(f, f);
    const V p01 = hn::MulAdd(hn::Set(d, 0.693121045f), f, hn::Set(d, 1.f));
    const V p23 = hn::MulAdd(hn::Set(d, 0.0559219758f), f, hn::Set(d, 0.24022349f));
    const V p = hn::MulAdd(hn::MulAdd(hn::Set(d, 0.00966636852f), f2, p23), f2, p01);
    // The low bits of t hold round(y); shifted into the exponent field they scale p.
    return hn::BitCast(d, hn::Add(hn::BitCast(di, p), hn::ShiftLeft<23>(hn::BitCast(di, t))));
}

// x^e for x ≥ 0; x below 1e-30 gives 0.
HWY_INLINE V Pow(D d, V x, float e) {
    const V tiny = hn::Set(d, 1e-30f);
    const V r = Exp2(d, hn::Mul(hn::Set(d, e), Log2(d, hn::Max(x, tiny))));
    return hn::IfThenZeroElse(hn::Lt(x, tiny), r);
}

// Each of the three rows replaced in place by its table value: the position
// clamp(v·scale + offset, 0, last) (Max(NaN, 0) gives 0 on every target, so NaN
// reads the first entry), the entry at its floor plus the fraction times the
// slope (one fused multiply-add). Three passes: positions to index and fraction
// (vector); the reads, one 64-bit (entry, slope) pair each (scalar loads beat
// hardware gathers on current CPUs); then interpolation (vector).
// `scratch` holds 12 × count floats.
void TableRows(float* const rows[3], size_t count, const float* table, float scale, float offset, float last,
               float* scratch) {
    const D d;
    const DI di;
    const size_t n = hn::Lanes(d);
    int32_t* index = reinterpret_cast<int32_t*>(scratch);
    float* frac = scratch + 3 * count;
    float* fetched = scratch + 6 * count;  // 3 × count pairs
    const V vs = hn::Set(d, scale), vo = hn::Set(d, offset), top = hn::Set(d, last);
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < count; i += n) {
            const V cv = hn::Min(hn::Max(hn::MulAdd(hn::Load(d, rows[c] + i), vs, vo), hn::Zero(d)), top);
            const V fl = hn::Floor(cv);
            hn::Store(FloorToInt(d, fl), di, index + c * count + i);
            hn::Store(hn::Sub(cv, fl), d, frac + c * count + i);
        }
    for (size_t i = 0; i < 3 * count; ++i)
        std::memcpy(fetched + 2 * i, table + 2 * index[i], 2 * sizeof(float));  // one 64-bit move
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < count; i += n) {
            const float* e = fetched + 2 * (c * count + i);
            V entry, slope;
            Deinterleave(d, hn::Load(d, e), hn::Load(d, e + n), entry, slope);
            hn::Store(hn::MulAdd(hn::Load(d, frac + c * count + i), slope, entry), d, rows[c] + i);
        }
}

// Source signal to SDR BT.709, in place (p.source is set): linear light from the
// table, primaries, tone curve; then, toSignal, the odd 1/2.4 power (the BT.709
// signal), else max(light, 0) (what the normal look's 2.4 power of that signal gives).
void SourceRows(float* r, float* g, float* b, size_t count, const KernelParams& p, bool toSignal, float* scratch) {
    const D d;
    const size_t n = hn::Lanes(d);
    float* const rows[3] = {r, g, b};
    TableRows(rows, count, p.source, p.sourceScale, p.sourceOffset, p.sourceLast, scratch);
    V m[9];
    for (int i = 0; i < 9; ++i) m[i] = hn::Set(d, p.toBt709[i]);
    const V one = hn::Set(d, 1.f), tiny = hn::Set(d, 1e-6f), knee = hn::Set(d, p.mobiusKnee);
    const V ma = hn::Set(d, p.mobiusA), mb = hn::Set(d, p.mobiusB), mk = hn::Set(d, p.mobiusK);
    for (size_t i = 0; i < count; i += n) {
        const V l0 = hn::Load(d, r + i), l1 = hn::Load(d, g + i), l2 = hn::Load(d, b + i);
        V c[3] = {hn::MulAdd(m[2], l2, hn::MulAdd(m[1], l1, hn::Mul(m[0], l0))),
                  hn::MulAdd(m[5], l2, hn::MulAdd(m[4], l1, hn::Mul(m[3], l0))),
                  hn::MulAdd(m[8], l2, hn::MulAdd(m[7], l1, hn::Mul(m[6], l0)))};
        if (p.toneMap) {
            // Möbius on the brightest channel; the three scaled alike keep the hue.
            const V sig = hn::Max(hn::Max(c[0], c[1]), hn::Max(c[2], tiny));
            const V ratio = hn::Div(hn::Mul(mk, hn::Add(sig, ma)), hn::Mul(hn::Add(sig, mb), sig));
            const V scale = hn::IfThenElse(hn::Gt(sig, knee), ratio, one);
            for (V& v : c) v = hn::Mul(v, scale);
        }
        for (int k = 0; k < 3; ++k) {
            const V v = toSignal ? hn::CopySign(Pow(d, hn::Abs(c[k]), 1.f / 2.4f), c[k]) : hn::Max(c[k], hn::Zero(d));
            hn::Store(v, d, rows[k] + i);
        }
    }
}

// Gain and tone curve: linear light to 0…1.
template <bool kLog>
HWY_INLINE V Tone(D d, V c, V gain) {
    const V one = hn::Set(d, 1.f);
    V x = hn::Max(hn::Mul(c, gain), hn::Zero(d));
    if constexpr (kLog) {
        const V num = hn::Mul(x, hn::MulAdd(hn::Set(d, float(tone::filmicA)), x, hn::Set(d, float(tone::filmicB))));
        const V den = hn::MulAdd(x, hn::MulAdd(hn::Set(d, float(tone::filmicC)), x, hn::Set(d, float(tone::filmicD))),
                                 hn::Set(d, float(tone::filmicE)));
        V rc = hn::ApproximateReciprocal(den);  // one Newton step: relative error ~1e-7
        rc = hn::Mul(rc, hn::NegMulAdd(den, rc, hn::Set(d, 2.f)));
        return hn::Min(hn::Max(hn::Mul(num, rc), hn::Zero(d)), one);
    } else {
        constexpr double kneeWidth = 1 - tone::kneeStart;
        const V k = hn::Set(d, float(tone::kneeStart));
        const V e = Exp2(d, hn::Mul(hn::Sub(x, k), hn::Set(d, float(-1 / kneeWidth / 0.69314718055994531))));
        return hn::IfThenElse(hn::Le(x, k), x, hn::MulAdd(hn::Set(d, float(kneeWidth)), hn::Sub(one, e), k));
    }
}

// Each pass below is a short loop over one or three planar rows of `count` floats
// (a multiple of the lane count), so consecutive iterations overlap in the CPU.

// Signal to linear light, in place; with kTone then gain and tone curve as well.
// A source to be converted is brought to BT.709 first. `scratch` holds 12 × count floats.
template <bool kLog, bool kTone>
void LinearRows(float* r, float* g, float* b, size_t count, const KernelParams& p, float* scratch) {
    const D d;
    const size_t n = hn::Lanes(d);
    const V gain[3] = {hn::Set(d, p.gain[0]), hn::Set(d, p.gain[1]), hn::Set(d, p.gain[2])};
    auto store = [&](V c, int channel, float* to) {
        if constexpr (kTone) c = Tone<kLog>(d, c, gain[channel]);
        hn::Store(c, d, to);
    };
    // Converted for the normal look, the rows already hold its linear light.
    if (p.source) SourceRows(r, g, b, count, p, kLog, scratch);
    float* const rows[3] = {r, g, b};
    if constexpr (kLog) {
        TableRows(rows, count, p.table, 876.f, 64.f, 1023.f, scratch);
        V m[9];
        for (int i = 0; i < 9; ++i) m[i] = hn::Set(d, p.m[i]);
        for (size_t i = 0; i < count; i += n) {
            const V l0 = hn::Load(d, r + i), l1 = hn::Load(d, g + i), l2 = hn::Load(d, b + i);
            store(hn::MulAdd(m[2], l2, hn::MulAdd(m[1], l1, hn::Mul(m[0], l0))), 0, r + i);
            store(hn::MulAdd(m[5], l2, hn::MulAdd(m[4], l1, hn::Mul(m[3], l0))), 1, g + i);
            store(hn::MulAdd(m[8], l2, hn::MulAdd(m[7], l1, hn::Mul(m[6], l0))), 2, b + i);
        }
    } else {
        for (int c = 0; c < 3; ++c)
            for (size_t i = 0; i < count; i += n) {
                const V v = hn::Load(d, rows[c] + i);
                store(p.source ? v : Pow(d, hn::Max(v, hn::Zero(d)), 2.4f), c, rows[c] + i);
            }
    }
}

// Toned values of one channel (0…1) to display values, in place: gamma 1/2.4, levels,
// S-curve. Two short loops rather than one long one: each iteration's dependency chain
// is then short enough for the CPU to keep many iterations in flight.
void DisplayRow(float* v, size_t count, const KernelParams& p) {
    const D d;
    const size_t n = hn::Lanes(d);
    // log2(x) / 2.4. x below 1e-30 counts as 1e-30, whose power 3e-13 is 0 for every
    // purpose here.
    const V tiny = hn::Set(d, 1e-30f);
    for (size_t i = 0; i < count; i += n)
        hn::Store(hn::Mul(Log2(d, hn::Max(hn::Load(d, v + i), tiny)), hn::Set(d, 1.f / 2.4f)), d, v + i);
    const V one = hn::Set(d, 1.f);
    const V scale = hn::Set(d, p.invRange), shift = hn::Set(d, -p.black * p.invRange);
    const V amount = hn::Set(d, p.scurve);
    for (size_t i = 0; i < count; i += n) {
        V y = Exp2(d, hn::Load(d, v + i));
        y = hn::Min(hn::Max(hn::MulAdd(y, scale, shift), hn::Zero(d)), one);
        // y + amount·y·(1 − y)·(2y − 1)
        const V bump = hn::Mul(hn::NegMulAdd(y, y, y), hn::MulSub(hn::Set(d, 2.f), y, one));
        hn::Store(hn::MulAdd(amount, bump, y), d, v + i);
    }
}

template <bool kLog, bool kMeasure>
void GradeRows(float* r, float* g, float* b, size_t count, const KernelParams& p, float* scratch) {
    if (p.signalOnly) {
        if (p.source) SourceRows(r, g, b, count, p, true, scratch);
        return;
    }
    LinearRows<kLog, !kMeasure>(r, g, b, count, p, scratch);
    if constexpr (!kMeasure) {
        DisplayRow(r, count, p);
        DisplayRow(g, count, p);
        DisplayRow(b, count, p);
    }
}

// Pixels per pass over a row: the planar buffers of a pass stay in L1.
constexpr size_t kChunk = 512;

// ---- Y'CbCr rows ----------------------------------------------------------

// out[i] = src[i]·scale + offset for i < count.
template <typename T>
HWY_INLINE void LoadRow(const T* src, size_t count, float* out, float scale, float offset) {
    const D d;
    const DI di;
    const hn::Rebind<T, D> dt;
    const size_t n = hn::Lanes(d);
    const V vs = hn::Set(d, scale), vo = hn::Set(d, offset);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        const V v = hn::ConvertTo(d, hn::PromoteTo(di, hn::LoadU(dt, src + i)));
        hn::Store(hn::MulAdd(v, vs, vo), d, out + i);
    }
    for (; i < count; ++i) out[i] = float(src[i]) * scale + offset;
}

// dst[i] = clamp(round(in[i]·scale + offset + dither[i]), 0, maxCode) for i < count
// (dither: an aligned row of at least count floats, or none).
template <typename T>
HWY_INLINE void StoreRow(const float* in, size_t count, T* dst, float scale, float offset,
                         int maxCode, const float* dither = nullptr) {
    const D d;
    const DI di;
    const hn::Rebind<T, D> dt;
    const size_t n = hn::Lanes(d);
    const V vs = hn::Set(d, scale), vo = hn::Set(d, offset);
    const auto top = hn::Set(di, maxCode);
    size_t i = 0;
    for (; i + n <= count; i += n) {
        V v = hn::MulAdd(hn::Load(d, in + i), vs, vo);
        if (dither) v = hn::Add(v, hn::Load(d, dither + i));
        auto c = hn::Min(hn::Max(hn::NearestInt(v), hn::Zero(di)), top);
        hn::StoreU(hn::DemoteTo(dt, c), dt, dst + i);
    }
    for (; i < count; ++i) {
        const float v = std::nearbyint(in[i] * scale + offset + (dither ? dither[i] : 0.f));
        dst[i] = T(std::clamp(v, 0.f, float(maxCode)));
    }
}

// The ordered dither of 8-bit outputs: rows 0 and 1 of the 2 × 2 thresholds,
// then the same shifted by one column, each repeated over `width` floats.
struct DitherRows {
    explicit DitherRows(size_t width) : size(width), mem(hwy::AllocateAligned<float>(4 * width)) {
        static constexpr float t[2][2] = {{-0.375f, 0.125f}, {0.375f, -0.125f}};
        for (size_t r = 0; r < 4; ++r)
            for (size_t x = 0; x < width; ++x) mem[r * width + x] = t[r & 1][(x + r / 2) & 1];
    }
    // Row y of the pattern; `shifted`: the pattern one column on.
    const float* operator()(int y, bool shifted) const { return mem.get() + (size_t(y & 1) + (shifted ? 2 : 0)) * size; }
    size_t size;
    hwy::AlignedFreeUniquePtr<float[]> mem;
};

// Lane i: element 2i + element 2i + 1 of the 2n elements a, b.
HWY_INLINE V PairSums(D d, V a, V b) {
#if HWY_TARGET == HWY_SCALAR
    (void)d;
    return hn::Add(a, b);
#else
    return hn::Add(hn::ConcatEven(d, b, a), hn::ConcatOdd(d, b, a));
#endif
}

template <typename T>
const T* row(const YuvImage& im, int plane, int y) {
    return reinterpret_cast<const T*>(im.data[plane] + std::ptrdiff_t(y) * im.stride[plane]);
}

template <typename T>
T* mutableRow(const YuvImage& im, int plane, int y) {
    return reinterpret_cast<T*>(im.data[plane] + std::ptrdiff_t(y) * im.stride[plane]);
}

template <typename TS, typename TD>
void CopyAlphaRow(const YuvImage& src, const YuvImage& dst, int y) {
    const TS* in = row<TS>(src, 3, y);
    TD* out = mutableRow<TD>(dst, 3, y);
    if (src.bitDepth == dst.bitDepth) {
        std::memcpy(out, in, size_t(dst.width) * sizeof(TD));
        return;
    }
    const double scale = double((1 << dst.bitDepth) - 1) / double((1 << src.bitDepth) - 1);
    for (int x = 0; x < dst.width; ++x) out[x] = TD(std::lround(in[x] * scale));
}

struct RowBuffers {
    explicit RowBuffers(size_t padded, size_t count) : size(padded), mem(hwy::AllocateAligned<float>(padded * count)) {
        std::fill(mem.get(), mem.get() + padded * count, 0.f);
    }
    float* operator[](size_t i) const { return mem.get() + i * size; }
    size_t size;
    hwy::AlignedFreeUniquePtr<float[]> mem;
};

template <bool kLog, typename TS, typename TD>
void YuvRowsT(const YuvImage& src, const YuvImage& dst, const KernelParams& p, int c0, int c1) {
    // Planar float rows per stripe: source Y' and C', the chroma's R'G'B' offsets at source
    // and at full width, the chroma sums of the output block; and R'G'B' of the chunk
    // being graded.
    const D d;
    const size_t n = hn::Lanes(d);
    const size_t width = size_t(dst.width);
    const size_t padded = hwy::RoundUpTo(width, 2 * n) + 2 * n;
    RowBuffers buf(padded, 9);
    float *yf = buf[0], *cb = buf[1], *cr = buf[2], *oR = buf[3], *oG = buf[4], *oB = buf[5];
    float *accCb = buf[6], *accCr = buf[7], *chromaOut = buf[8];
    RowBuffers chunk(kChunk, 15);
    float *R = chunk[0], *G = chunk[1], *B = chunk[2], *scratch = chunk[3];
    // With full-width source chroma the offsets are used where they are computed.
    float *uR = oR, *uG = oG, *uB = oB;
    RowBuffers up(src.log2ChromaW ? padded : 1, 3);
    if (src.log2ChromaW) uR = up[0], uG = up[1], uB = up[2];

    const YuvToRgb in = yuvToRgb(src);
    std::optional<DitherRows> dither;
    if (dst.bitDepth == 8) dither.emplace(padded);
    const float unit = float(1 << (dst.bitDepth - 8));
    const int maxCode = (1 << dst.bitDepth) - 1;
    const bool alpha = src.data[3] && dst.data[3];
    const size_t srcChromaW = (width + (size_t(1) << src.log2ChromaW) - 1) >> src.log2ChromaW;
    const size_t dstChromaW = (width + (size_t(1) << dst.log2ChromaW) - 1) >> dst.log2ChromaW;

    // Pixel x of an upsampled row takes chroma x / 2: lane i of the pair of output
    // vectors reads lane i / 2 and n / 2 + i / 2 of one input vector.
    const DI di;
    const auto half = hn::ShiftRight<1>(hn::Iota(di, 0));
    const auto lo = hn::IndicesFromVec(d, half);
    const auto hi = hn::IndicesFromVec(d, hn::Add(half, hn::Set(di, int32_t(n / 2))));

    const V kr = hn::Set(d, 0.2126f), kg = hn::Set(d, 0.7152f), kb = hn::Set(d, 0.0722f);
    const V toCb = hn::Set(d, 1.f / 1.8556f), toCr = hn::Set(d, 1.f / 1.5748f);
    const V rCr = hn::Set(d, in.rCr), gCb = hn::Set(d, in.gCb), gCr = hn::Set(d, in.gCr),
            bCb = hn::Set(d, in.bCb);

    int chromaRow = -1;
    const size_t gradeEnd = hwy::RoundUpTo(width, n);
    for (int c = c0; c < c1; ++c) {
        const int yBegin = c << dst.log2ChromaH;
        const int yEnd = std::min(yBegin + (1 << dst.log2ChromaH), dst.height);
        for (int y = yBegin; y < yEnd; ++y) {
            if (const int sc = y >> src.log2ChromaH; sc != chromaRow) {
                chromaRow = sc;
                LoadRow(row<TS>(src, 1, sc), srcChromaW, cb, in.cScale, in.cOffset);
                LoadRow(row<TS>(src, 2, sc), srcChromaW, cr, in.cScale, in.cOffset);
                for (size_t j = 0; j < hwy::RoundUpTo(srcChromaW, n); j += n) {
                    const V vb = hn::Load(d, cb + j), vr = hn::Load(d, cr + j);
                    hn::Store(hn::Mul(rCr, vr), d, oR + j);
                    hn::Store(hn::MulAdd(gCb, vb, hn::Mul(gCr, vr)), d, oG + j);
                    hn::Store(hn::Mul(bCb, vb), d, oB + j);
                }
                if (src.log2ChromaW) {
                    for (size_t x = 0; x < gradeEnd; x += 2 * n) {
                        const float* from[3] = {oR, oG, oB};
                        float* to[3] = {uR, uG, uB};
                        for (int k = 0; k < 3; ++k) {
                            const V v = hn::Load(d, from[k] + x / 2);
                            hn::Store(hn::TableLookupLanes(v, lo), d, to[k] + x);
                            hn::Store(hn::TableLookupLanes(v, hi), d, to[k] + x + n);
                        }
                    }
                }
            }
            LoadRow(row<TS>(src, 0, y), width, yf, in.yScale, in.yOffset);
            const bool first = y == yBegin;
            // Chunk by chunk, so the grade's passes run in L1.
            for (size_t x0 = 0; x0 < gradeEnd; x0 += kChunk) {
                const size_t x1 = std::min(x0 + kChunk, gradeEnd);
                for (size_t x = x0; x < x1; x += n) {
                    const V luma = hn::Load(d, yf + x);
                    hn::Store(hn::Add(luma, hn::Load(d, uR + x)), d, R + x - x0);
                    hn::Store(hn::Add(luma, hn::Load(d, uG + x)), d, G + x - x0);
                    hn::Store(hn::Add(luma, hn::Load(d, uB + x)), d, B + x - x0);
                }
                GradeRows<kLog, false>(R, G, B, x1 - x0, p, scratch);
                for (size_t x = x0; x < x1; x += n) {
                    const V r = hn::Load(d, R + x - x0), g = hn::Load(d, G + x - x0), b = hn::Load(d, B + x - x0);
                    const V yo = hn::MulAdd(kb, b, hn::MulAdd(kg, g, hn::Mul(kr, r)));
                    V vcb = hn::Mul(hn::Sub(b, yo), toCb);
                    V vcr = hn::Mul(hn::Sub(r, yo), toCr);
                    if (!first) {
                        vcb = hn::Add(vcb, hn::Load(d, accCb + x));
                        vcr = hn::Add(vcr, hn::Load(d, accCr + x));
                    }
                    hn::Store(yo, d, yf + x);
                    hn::Store(vcb, d, accCb + x);
                    hn::Store(vcr, d, accCr + x);
                }
            }
            StoreRow(yf, width, mutableRow<TD>(dst, 0, y), 219.f * unit, 16.f * unit, maxCode,
                     dither ? (*dither)(y, false) : nullptr);
            if (alpha) CopyAlphaRow<TS, TD>(src, dst, y);
        }

        // Chroma of the block: the mean over its rows and, when subsampled across, pairs.
        float share = float(yEnd - yBegin);
        const float *outCb = accCb, *outCr = accCr;
        if (dst.log2ChromaW) {
            share *= 2.f;
            if (width & 1) {  // the last sample covers one column: count it twice
                accCb[width] = accCb[width - 1];
                accCr[width] = accCr[width - 1];
            }
            const float* sums[2] = {accCb, accCr};
            for (int k = 0; k < 2; ++k) {
                float* outp = chromaOut + k * (padded / 2);
                for (size_t j = 0; j < dstChromaW; j += n) {
                    const V a = hn::Load(d, sums[k] + 2 * j), b = hn::Load(d, sums[k] + 2 * j + n);
                    hn::Store(PairSums(d, a, b), d, outp + j);
                }
            }
            outCb = chromaOut;
            outCr = chromaOut + padded / 2;
        }
        StoreRow(outCb, dstChromaW, mutableRow<TD>(dst, 1, c), 224.f * unit / share, 128.f * unit, maxCode,
                 dither ? (*dither)(c + 1, false) : nullptr);
        StoreRow(outCr, dstChromaW, mutableRow<TD>(dst, 2, c), 224.f * unit / share, 128.f * unit, maxCode,
                 dither ? (*dither)(c, true) : nullptr);
    }
}

// ---- Downscaled measurement ----------------------------------------------

// Up to this many sample positions per cell along each axis, evenly spread.
constexpr int kGrid = 8;

// Cell i of `cells` over `size` source pixels: [size·i/cells, size·(i+1)/cells), at least
// one pixel; its sample positions are appended to `pos`.
void cellPositions(int size, int cells, int i, std::vector<int>& pos) {
    const int a = int(int64_t(size) * i / cells);
    const int b = std::max(int(int64_t(size) * (i + 1) / cells), a + 1);
    const int count = std::min(b - a, kGrid);
    for (int k = 0; k < count; ++k) pos.push_back(std::min(a + int(int64_t(2 * k + 1) * (b - a) / (2 * count)), size - 1));
}

template <bool kLog, typename T>
void MeasureRowsT(const YuvImage& src, float* out, int outW, int outH, const KernelParams& p,
                  int r0, int r1) {
    const D d;
    const size_t n = hn::Lanes(d);
    std::vector<int> xs, cellStart;
    for (int ox = 0; ox < outW; ++ox) {
        cellStart.push_back(int(xs.size()));
        cellPositions(src.width, outW, ox, xs);
    }
    cellStart.push_back(int(xs.size()));
    const size_t count = xs.size();
    RowBuffers buf(hwy::RoundUpTo(count, n), 15);
    float *rf = buf[0], *gf = buf[1], *bf = buf[2], *scratch = buf[3];
    std::vector<double> sum(size_t(outW) * 3);
    const YuvToRgb in = yuvToRgb(src);

    std::vector<int> ys;
    for (int oy = r0; oy < r1; ++oy) {
        ys.clear();
        cellPositions(src.height, outH, oy, ys);
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int y : ys) {
            const T* lumaRow = row<T>(src, 0, y);
            const T* cbRow = row<T>(src, 1, y >> src.log2ChromaH);
            const T* crRow = row<T>(src, 2, y >> src.log2ChromaH);
            for (size_t i = 0; i < count; ++i) {
                const int x = xs[i], cx = x >> src.log2ChromaW;
                const float luma = float(lumaRow[x]) * in.yScale + in.yOffset;
                const float vb = float(cbRow[cx]) * in.cScale + in.cOffset;
                const float vr = float(crRow[cx]) * in.cScale + in.cOffset;
                rf[i] = luma + in.rCr * vr;
                gf[i] = luma + in.gCb * vb + in.gCr * vr;
                bf[i] = luma + in.bCb * vb;
            }
            LinearRows<kLog, false>(rf, gf, bf, hwy::RoundUpTo(count, n), p, scratch);
            for (int ox = 0; ox < outW; ++ox) {
                double* s = &sum[size_t(ox) * 3];
                for (int i = cellStart[ox]; i < cellStart[ox + 1]; ++i) s[0] += rf[i], s[1] += gf[i], s[2] += bf[i];
            }
        }
        float* o = out + size_t(oy) * outW * 4;
        for (int ox = 0; ox < outW; ++ox) {
            const double share = double(ys.size()) * double(cellStart[ox + 1] - cellStart[ox]);
            for (int k = 0; k < 3; ++k) o[4 * ox + k] = float(sum[size_t(ox) * 3 + k] / share);
            o[4 * ox + 3] = 1.f;
        }
    }
}

}  // namespace

void RenderYuvRows(const YuvImage& src, const YuvImage& dst, const KernelParams& p, int c0, int c1) {
    const bool wideIn = src.bitDepth > 8, wideOut = dst.bitDepth > 8;
    if (p.isLog) {
        if (wideIn)
            wideOut ? YuvRowsT<true, uint16_t, uint16_t>(src, dst, p, c0, c1) : YuvRowsT<true, uint16_t, uint8_t>(src, dst, p, c0, c1);
        else
            wideOut ? YuvRowsT<true, uint8_t, uint16_t>(src, dst, p, c0, c1) : YuvRowsT<true, uint8_t, uint8_t>(src, dst, p, c0, c1);
    } else {
        if (wideIn)
            wideOut ? YuvRowsT<false, uint16_t, uint16_t>(src, dst, p, c0, c1) : YuvRowsT<false, uint16_t, uint8_t>(src, dst, p, c0, c1);
        else
            wideOut ? YuvRowsT<false, uint8_t, uint16_t>(src, dst, p, c0, c1) : YuvRowsT<false, uint8_t, uint8_t>(src, dst, p, c0, c1);
    }
}

void MeasureRows(const YuvImage& src, float* out, int outW, int outH, const KernelParams& p, int r0, int r1) {
    const bool wide = src.bitDepth > 8;
    if (p.isLog)
        wide ? MeasureRowsT<true, uint16_t>(src, out, outW, outH, p, r0, r1) : MeasureRowsT<true, uint8_t>(src, out, outW, outH, p, r0, r1);
    else
        wide ? MeasureRowsT<false, uint16_t>(src, out, outW, outH, p, r0, r1) : MeasureRowsT<false, uint8_t>(src, out, outW, outH, p, r0, r1);
}

}  // namespace HWY_NAMESPACE
}  // namespace kolvex::detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kolvex::detail {

HWY_EXPORT(RenderYuvRows);
HWY_EXPORT(MeasureRows);

YuvToRgb yuvToRgb(const YuvImage& im) {
    double kr = 0.2126, kb = 0.0722;
    switch (im.matrix) {
    case YuvMatrix::bt709: break;
    case YuvMatrix::bt601: kr = 0.299, kb = 0.114; break;
    case YuvMatrix::bt2020: kr = 0.2627, kb = 0.0593; break;
    }
    const double kg = 1.0 - kr - kb;
    YuvToRgb c{};
    if (im.fullRange) {
        const double top = double((1 << im.bitDepth) - 1);
        c.yScale = float(1.0 / top);
        c.yOffset = 0.f;
        c.cScale = float(1.0 / top);
        c.cOffset = float(-double(1 << (im.bitDepth - 1)) / top);
    } else {
        const double unit = double(1 << (im.bitDepth - 8));
        c.yScale = float(1.0 / (219.0 * unit));
        c.yOffset = float(-16.0 / 219.0);
        c.cScale = float(1.0 / (224.0 * unit));
        c.cOffset = float(-128.0 / 224.0);
    }
    c.rCr = float(2.0 * (1.0 - kr));
    c.gCb = float(-2.0 * kb * (1.0 - kb) / kg);
    c.gCr = float(-2.0 * kr * (1.0 - kr) / kg);
    c.bCb = float(2.0 * (1.0 - kb));
    return c;
}

void renderYuvRows(const YuvImage& src, const YuvImage& dst, const KernelParams& p, int c0,
                   int c1) {
    HWY_DYNAMIC_DISPATCH(RenderYuvRows)(src, dst, p, c0, c1);
}

void measureRows(const YuvImage& src, float* out, int outW, int outH, const KernelParams& p,
                 int r0, int r1) {
    HWY_DYNAMIC_DISPATCH(MeasureRows)(src, out, outW, outH, p, r0, r1);
}

}  // namespace kolvex::detail
#endif  // HWY_ONCE
