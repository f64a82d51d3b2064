// SPDX-License-Identifier: GPL-3.0-or-later
// Internal to the grade: everything the vector kernels need, resolved once per
// call so that the per-pixel code only loads, multiplies and looks up.
#pragma once

#include "colour/image.h"

namespace kolvex::detail {

struct KernelParams {
    // 1024 pairs (entry i, entry i+1 − entry i), the last slope 0; 8-byte aligned.
    const float* table = nullptr;
    float m[9] = {};               // gamut matrix, row-major
    float gain[3] = {1, 1, 1};
    float black = 0;               // levels black point
    float invRange = 1;            // 1 / max(white − black, 0.2)
    float scurve = 0;              // S-curve amount
    bool isLog = false;
    bool measure = false;
    // Set when the source is first brought to SDR BT.709: per channel its linear
    // light from `source` (4096 pairs like `table`, read at clamp(v·sourceScale +
    // sourceOffset, 0, sourceLast)), the toBt709 matrix, then with toneMap the
    // Möbius curve on max(R, G, B): above mobiusKnee, ×mobiusK·(x + mobiusA) /
    // ((x + mobiusB)·x). Normal then grades max(light, 0); log looks and
    // signalOnly take the BT.709 signal, the odd 1/2.4 power of the light.
    const float* source = nullptr;
    float sourceScale = 0, sourceOffset = 0, sourceLast = 0;
    float toBt709[9] = {};
    bool toneMap = false;
    float mobiusA = 0, mobiusB = 0, mobiusK = 0, mobiusKnee = 0;
    bool signalOnly = false;  // no grade: the (converted) signal is the result
};

// Normalised R'G'B' from decoded samples: Y' = Y·yScale + yOffset,
// C' = C·cScale + cOffset, then R' = Y' + rCr·Cr', G' = Y' + gCb·Cb' + gCr·Cr',
// B' = Y' + bCb·Cb'.
struct YuvToRgb {
    float yScale, yOffset, cScale, cOffset;
    float rCr, gCb, gCr, bCb;
};
YuvToRgb yuvToRgb(const YuvImage& image);

// Output chroma rows [c0, c1) of dst (each covers 1 << dst.log2ChromaH luma rows).
void renderYuvRows(const YuvImage& src, const YuvImage& dst, const KernelParams& p, int c0,
                   int c1);

// Output rows [r0, r1) of the outW × outH linear-light measurement (p.measure is set).
void measureRows(const YuvImage& src, float* out, int outW, int outH, const KernelParams& p,
                 int r0, int r1);

}  // namespace kolvex::detail
