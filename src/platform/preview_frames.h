// SPDX-License-Identifier: GPL-3.0-or-later
// A few small pictures spread over a clip, read as the conversion reads them,
// for the before/after preview.
#pragma once

#include <vector>

#include "platform/asset.h"
#include "platform/video_reader.h"

namespace kolvex {

// The keyframe at or before each of `times` (seconds, ascending) of the
// first video track, each keyframe once and in time order, decoded as
// VideoReader decodes them and fitted inside fitWidth ×
// fitHeight as shown upright (the pictures keep the stored orientation). Only
// the keyframes themselves are decoded, one picture each. One that cannot be
// decoded is left out. Throws kolvex::Error when the clip has no video track
// or gives no picture at all.
std::vector<VideoFrame> readKeyframes(const AssetInfo& asset, const std::vector<double>& times,
                                      int fitWidth, int fitHeight);

}  // namespace kolvex
