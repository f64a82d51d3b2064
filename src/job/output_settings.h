// SPDX-License-Identifier: GPL-3.0-or-later
// The video settings of a graded movie, from the source's first video track.
#pragma once

#include "platform/asset.h"
#include "platform/movie_writer.h"

namespace kolvex {

// The source's own ProRes flavour (4444 XQ is written as 4444); otherwise HEVC
// Main 10 at trunc(max(12 Mbit/s, 1.2 × the source's data rate)) with the
// frame rate rounded, halves away from zero. Natural (stored) size.
VideoSettings outputSettings(const VideoTrack& track);

}  // namespace kolvex
