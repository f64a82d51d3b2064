// SPDX-License-Identifier: GPL-3.0-or-later
// Decoded frames as small 8-bit pictures for people to look at (stills and
// previews); made in pictures.cpp beside the Y'CbCr ones. Internal to
// src/platform/.
#pragma once

#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "platform/asset.h"
#include "platform/pictures.h"

namespace kolvex::av {

// `src` (any layout libswscale reads) scaled to sw × sh (0 × 0: its own size)
// as 8-bit RGBA and turned upright by `transform`; see uprightRgba in
// pictures.h. `accurate`: exact rounding and every chroma sample (slower on
// large pictures), else libswscale's fast conversion.
RgbaImage8 uprightRgba(const AVFrame* src, const Transform& transform, int sw, int sh, const std::string& path,
                       bool accurate);

// `src`, an HLG, PQ or BT.2020 picture (needsBt709), scaled to sw × sh, brought
// to SDR BT.709 by the grade's own conversion (convertToBt709), as 8-bit RGBA
// turned upright by `transform`.
RgbaImage8 uprightRgbaAsBt709(const AVFrame* src, const Transform& transform, int sw, int sh,
                              const std::string& path);

}  // namespace kolvex::av
