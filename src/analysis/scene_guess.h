// SPDX-License-Identifier: GPL-3.0-or-later
// Guesses from twelve small frames whether a clip shows lots of snow.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/scene.h"
#include "platform/still_frames.h"

namespace kolvex {

struct SceneGuess {
    Scene scene = Scene::everyday;
    double snowShare = 0.0;  // median share of snow-like pixels in the lower 60 %

    std::string reason() const;
    bool operator==(const SceneGuess&) const = default;
};

// Never fails: any problem gives SceneGuess{everyday, 0} or drops a frame. Thread-safe.
SceneGuess guessScene(const std::string& path);

// The shares of the frames at (k + 0.5) / 12 of the video's duration on the
// clip's clock, k = 0…11, in that order; frames that cannot be made are left
// out, and a clip without a positive duration gives none. guessScene decides
// on these, with stills within a quarter of a second of each time where that
// costs a few pictures (see StillOptions); `stills` may ask for others (e.g.
// the exact frames).
std::vector<double> sampledFrameShares(const std::string& path);
std::vector<double> sampledFrameShares(const std::string& path, const StillOptions& stills);

// Share of the lower 60 % of one upright 8-bit sRGB RGBA frame (row 0 on top,
// 4 × width bytes per row) that is snow-like and lies on the ground as one
// surface; 0 for a frame pale all over without a surface's texture below.
// Exposed for tests.
double snowShareOfFrame(const uint8_t* rgba, int width, int height);
// The decision on a list of frame shares (median, upper middle for even counts).
SceneGuess decideScene(std::vector<double> shares);

}  // namespace kolvex
