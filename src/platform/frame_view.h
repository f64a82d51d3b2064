// SPDX-License-Identifier: GPL-3.0-or-later
// A decoded frame as the grade reads it: the Y'CbCr view of its planes, with
// its signal (transfer, primaries, HDR peak) from its colour tags and side
// data. Internal to src/platform/.
#pragma once

#include <optional>

extern "C" {
#include <libavutil/frame.h>
}

#include "colour/image.h"

namespace kolvex::av {

// The picture view of a planar Y'CbCr frame, or nullopt for any other layout;
// its signal from the frame's colour tags and HDR side data.
std::optional<YuvImage> yuvView(const AVFrame* frame);

// True when a decoded picture is HDR or BT.2020, from its own tags (see
// settleColourTags): toBt709 for a look that is not HDR.
bool needsBt709(const AVFrame* frame);

}  // namespace kolvex::av
