// SPDX-License-Identifier: GPL-3.0-or-later
// Small upright still frames for the scene guesser.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/asset.h"
#include "platform/cpu_budget.h"
#include "platform/pictures.h"

namespace kolvex {

// Which frame a still shows, for a request at time t (on the clip's clock,
// 0 at the first frame) with tolerance d: a frame of the window [t − d, t + d],
// as cheaply as it can be had.
//  1. The keyframe nearest t inside the window, when there is one: one picture decoded.
//  2. Else the first frame inside the window, decoded from the keyframe before it
//     without the pictures no later one refers to, when that means at most
//     `maxDecodes` pictures decoded, or the file has no index.
//  3. Else (a group of pictures so long that reaching the window costs more)
//     the frame nearest t of those within that cost: the keyframe after the
//     window, or the keyframe before it and as many pictures after it as the
//     cost allows.
// The cost is judged from the index (where a picture of much data counts as
// several) before decoding, and held to while decoding.
// A window well outside the clip's frames gives no still.
struct StillOptions {
    double tolerance = 1.0;  // seconds each side of the requested time
    int maxDecodes = 8;      // pictures a still may cost in cases 2 and 3; negative: no limit
    int parallel = 4;        // copies of the decoder imagesAt() may use (fewer for large frames)
    // The CPUs the copies and their slice threads share (null: the process's).
    const CpuBudget* cpus = nullptr;
};

class StillFrameGenerator {
public:
    // Frames come upright (rotation applied), fitted inside maxWidth × maxHeight
    // keeping the aspect ratio, as standard-range BT.709. Throws kolvex::Error
    // when the file has no decodable video track.
    StillFrameGenerator(const AssetInfo& asset, int maxWidth, int maxHeight, StillOptions options = {});
    ~StillFrameGenerator();
    StillFrameGenerator(const StillFrameGenerator&) = delete;
    StillFrameGenerator& operator=(const StillFrameGenerator&) = delete;

    // The still for `seconds` (see StillOptions), or nullopt when none can be made.
    std::optional<RgbaImage8> imageAt(double seconds);
    // The stills for several times, in their order, taken on up to
    // options.parallel copies of the decoder at once (each opens the file
    // again). A still that cannot be made, or whose decoding throws, is nullopt.
    std::vector<std::optional<RgbaImage8>> imagesAt(const std::vector<double>& seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> open() const;
    const CpuBudget& budget() const { return options_.cpus ? *options_.cpus : CpuBudget::process(); }
    AssetInfo asset_;
    int maxWidth_, maxHeight_;
    StillOptions options_;
    int copies_ = 1;   // decoder copies imagesAt() may use
    int threads_ = 1;  // slice threads of each copy
    std::unique_ptr<Impl> impl_;
};

}  // namespace kolvex
