// SPDX-License-Identifier: GPL-3.0-or-later
// Small 8-bit pictures for people to look at: Y'CbCr pictures converted to
// sRGB-encoded RGBA and turned upright.
#pragma once

#include <cstdint>
#include <vector>

#include "colour/image.h"
#include "platform/asset.h"

namespace kolvex {

// 8-bit sRGB-encoded RGBA, row 0 at the top, 4 × width bytes per row.
struct RgbaImage8 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The track's 2×2 transform when it is a quarter turn and/or a mirror, with
// entries rounded to −1, 0 or 1; anything else (a degenerate or skewed
// matrix) gives the identity: the picture is shown as stored.
Transform uprightTransform(const Transform& t);
// True when showing a picture upright swaps its width and height.
bool turnsSideways(const Transform& t);

// `picture` as 8-bit RGBA (its R'G'B' taken as sRGB-encoded: BT.709 pictures
// need no transfer conversion), scaled to storedWidth × storedHeight in its
// stored orientation (0 × 0: its own size), then turned upright by `transform`.
// Converted with exact rounding from every chroma sample. Throws
// kolvex::Error for a layout it cannot convert.
RgbaImage8 uprightRgba(const YuvImage& picture, const Transform& transform, int storedWidth = 0,
                       int storedHeight = 0);

}  // namespace kolvex
