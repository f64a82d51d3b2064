// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/scene_guess.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "platform/asset.h"
#include "platform/still_frames.h"

namespace kolvex {
namespace {

constexpr int kFrames = 12;
constexpr int kMaxSide = 160;
// A quarter of a second each side: on a clip whose picture changes all along,
// a still a whole second away shifts the median share by several hundredths.
constexpr double kToleranceSeconds = 0.25;
constexpr double kTimescale = 600;

constexpr double kPercentile = 0.97;
constexpr double kThresholdFactor = 0.62, kThresholdMin = 0.30, kThresholdMax = 0.55;
constexpr double kSkyShare = 0.4;
constexpr double kSaturationBlue = 0.42, kSaturationOther = 0.22;
constexpr double kBlueAgainstRed = 0.95;
constexpr double kSnowShare = 0.25;

// sRGB-encoded values with BT.709 weights, no linearisation.
double lumaOf(const uint8_t* px) {
    return double(px[1]) * 0.7152 / 255 + double(px[0]) * 0.2126 / 255 + double(px[2]) * 0.0722 / 255;
}

bool snowLike(const uint8_t* px, double luma, double threshold) {
    if (!(luma > threshold)) return false;
    const double r = px[0] / 255.0, g = px[1] / 255.0, b = px[2] / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    const double saturation = (hi - lo) / hi;  // hi > 0, since luma > threshold > 0
    const double limit = b >= hi ? kSaturationBlue : kSaturationOther;
    return saturation < limit && b >= kBlueAgainstRed * r;
}

}  // namespace

std::string SceneGuess::reason() const {
    if (scene == Scene::snow)
        return "We see lots of snow in this video (about " + std::to_string(std::lround(snowShare * 100)) +
               " % of the picture).";
    return "We don't see much snow in this video.";
}

double snowShareOfFrame(const uint8_t* rgba, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    const size_t count = size_t(width) * size_t(height);
    std::vector<double> luma(count);
    for (size_t i = 0; i < count; ++i) luma[i] = lumaOf(rgba + 4 * i);

    std::vector<double> sorted = luma;
    const auto at = sorted.begin() + ptrdiff_t(kPercentile * double(count));
    std::nth_element(sorted.begin(), at, sorted.end());
    const double reference = *at;

    const double scaled = kThresholdFactor * reference;
    const double threshold = scaled < kThresholdMax ? std::max(scaled, kThresholdMin) : kThresholdMax;

    const size_t top = size_t(kSkyShare * height);
    size_t snow = 0;
    for (size_t i = top * size_t(width); i < count; ++i)
        if (snowLike(rgba + 4 * i, luma[i], threshold)) ++snow;
    const size_t examined = count - top * size_t(width);
    return double(snow) / double(std::max<size_t>(examined, 1));
}

SceneGuess decideScene(std::vector<double> shares) {
    if (shares.empty()) return {};
    std::sort(shares.begin(), shares.end());
    const double median = shares[shares.size() / 2];
    return {median >= kSnowShare ? Scene::snow : Scene::everyday, median};
}

std::vector<double> sampledFrameShares(const std::string& path, const StillOptions& stills) {
    std::vector<double> shares;
    try {
        // The container's word is enough here (each still's own tags decide its conversion).
        const AssetInfo asset = openAsset(path, false);
        const double duration = asset.duration;
        if (!(duration > 0)) return shares;
        StillFrameGenerator frames(asset, kMaxSide, kMaxSide, stills);
        // Spread over the video's own frames: stills are asked for on the
        // clip's clock (0 at the first frame), and a video that starts late (an
        // empty edit, a transport stream's clock) lasts less than the file.
        const double video = asset.videoTracks.front().duration();
        const double span = video > 0 ? video : duration;
        std::vector<double> times;
        // Requested on the 1/600 s grid that times are kept in.
        for (int k = 0; k < kFrames; ++k)
            times.push_back(std::round((k + 0.5) * span / kFrames * kTimescale) / kTimescale);
        for (const std::optional<RgbaImage8>& frame : frames.imagesAt(times)) {
            if (!frame || frame->width <= 0 || frame->height <= 0 ||
                frame->pixels.size() < size_t(frame->width) * size_t(frame->height) * 4)
                continue;  // this frame cannot be made
            shares.push_back(snowShareOfFrame(frame->pixels.data(), frame->width, frame->height));
        }
    } catch (...) {
        // No asset, no video or no memory: whatever was measured so far counts.
    }
    return shares;
}

std::vector<double> sampledFrameShares(const std::string& path) {
    return sampledFrameShares(path, StillOptions{.tolerance = kToleranceSeconds});
}

SceneGuess guessScene(const std::string& path) { return decideScene(sampledFrameShares(path)); }

}  // namespace kolvex
