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

// Snow lies on the ground: only pale areas that reach the bottom edge of the
// picture count. The areas are grown through pixels of snow's colour down to
// this fraction of the brightness threshold, so that snow in shade (a slope, a
// wall of snow) still joins the lit snow below it (hysteresis, as in edge
// detection).
constexpr double kGroundFactor = 0.75;
// Rows at the bottom with no pixel above this luma are a black bar or border,
// not the ground.
constexpr double kBlackBar = 0.1;
// Snow cover is one continuous surface, though trees, grass or rocks standing
// in it may break it up in the nearer or the farther part of the ground. Surf
// foam, spray, a perforated panel or a striped roof are broken into specks all
// over: neither in the whole examined part nor in its upper or its lower half
// do as many as this share of the counted pixels have all four neighbours
// counted too. Judged only on frames whose counted area is at least
// kContinuousFrom of the examined part, and a half only where it holds that
// share of itself, since small areas are mostly edge.
constexpr double kContinuousShare = 0.7, kContinuousFrom = 0.1;
// A frame whose upper part is pale too (at least this share of it is
// snow-like: fog, an overcast sky, a wall or a white backdrop filling the
// picture) shows snow only where the lower part has a surface's fine texture:
// the median, over the counted pixels, of |L − mean of the four neighbours|
// (a discrete Laplacian, blind to smooth gradients of light) in 8-bit steps.
// Fog, sky, walls and studio backdrops stay below 1 step; snow shows its grain,
// footprints and drifts at 2 to 3 steps even at 160 pixels.
constexpr double kPaleTopShare = 0.5, kSurfaceTexture = 1.4;
// Snow's grain has no strong direction; planks, boards and stripes do: a frame
// whose counted area is at least kContinuousFrom of the examined part shows no
// snow where the mean |L difference| between inner pixels one above the other
// and that between inner pixels side by side differ by more than kStriped, the
// larger being at least kStripeStep 8-bit steps (flat white has no direction).
// Snow, even seen at a low angle, stays below 2.6; a pier's planks reach 5.
constexpr double kStriped = 3.5, kStripeStep = 1.0;
// Warm light (a low sun, an evening sky) tints snow yellow or orange. Where at
// least this share of the upper part is above the brightness threshold (a lit
// sky or the light's own haze), the mean colour of those pixels is taken as the
// light's colour and, when it is warm (less blue than red), the colour test
// judges each pixel after a von Kries correction to it (channel gains up to
// kMaxGain). Neutral or bluish light is left alone: a blue sky is not the light
// on lit snow.
constexpr double kLitTopShare = 0.5, kMaxGain = 1.3;

// sRGB-encoded values with BT.709 weights, no linearisation.
double lumaOf(const uint8_t* px) {
    return double(px[1]) * 0.7152 / 255 + double(px[0]) * 0.2126 / 255 + double(px[2]) * 0.0722 / 255;
}

struct Gains {
    double r = 1, g = 1, b = 1;
};

// The gains that make the upper part's bright pixels neutral, if they are warm
// and enough of them (see kLitTopShare).
Gains warmLightGains(const uint8_t* rgba, const std::vector<double>& luma, size_t topPixels, double threshold) {
    double r = 0, g = 0, b = 0;
    size_t lit = 0;
    for (size_t i = 0; i < topPixels; ++i)
        if (luma[i] > threshold) r += rgba[4 * i], g += rgba[4 * i + 1], b += rgba[4 * i + 2], ++lit;
    if (lit == 0 || double(lit) < kLitTopShare * double(topPixels) || !(b < r)) return {};
    const double hi = std::max(r, g);
    auto gain = [&](double channel) { return std::min(hi / std::max(channel, 1.0), kMaxGain); };
    return {gain(r), gain(g), gain(b)};
}

// Snow's colour under the light that `gains` correct for: nearly neutral, or
// bluish (snow in shade), not warm.
bool snowColoured(const uint8_t* px, const Gains& gains) {
    const double r = px[0] * gains.r / 255.0, g = px[1] * gains.g / 255.0, b = px[2] * gains.b / 255.0;
    const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
    if (!(hi > 0)) return false;
    const double saturation = (hi - lo) / hi;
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
    const size_t w = size_t(width), h = size_t(height), count = w * h;
    std::vector<double> luma(count);
    for (size_t i = 0; i < count; ++i) luma[i] = lumaOf(rgba + 4 * i);

    std::vector<double> sorted = luma;
    const auto at = sorted.begin() + ptrdiff_t(kPercentile * double(count));
    std::nth_element(sorted.begin(), at, sorted.end());
    const double reference = *at;

    const double scaled = kThresholdFactor * reference;
    const double threshold = scaled < kThresholdMax ? std::max(scaled, kThresholdMin) : kThresholdMax;

    const size_t top = size_t(kSkyShare * height);
    const Gains gains = warmLightGains(rgba, luma, top * w, threshold);
    // 1 = pale (snow's colour, above the ground threshold), 2 = snow-like (above the threshold too).
    std::vector<uint8_t> kind(count, 0);
    for (size_t i = 0; i < count; ++i)
        if (luma[i] > kGroundFactor * threshold && snowColoured(rgba + 4 * i, gains))
            kind[i] = luma[i] > threshold ? 2 : 1;

    // The pale areas that reach the bottom row of the picture, above any black
    // bars (a letterboxed clip) or a black border.
    size_t bottom = h;
    while (bottom > 0 && *std::max_element(luma.begin() + ptrdiff_t((bottom - 1) * w),
                                           luma.begin() + ptrdiff_t(bottom * w)) < kBlackBar)
        --bottom;
    std::vector<uint8_t> ground(count, 0);
    std::vector<size_t> todo;
    for (size_t i = bottom > 0 ? (bottom - 1) * w : count; i < bottom * w; ++i)
        if (kind[i]) ground[i] = 1, todo.push_back(i);
    while (!todo.empty()) {
        const size_t i = todo.back();
        todo.pop_back();
        const size_t x = i % w;
        for (const size_t j : {x > 0 ? i - 1 : i, x + 1 < w ? i + 1 : i, i >= w ? i - w : i, i + w < count ? i + w : i})
            if (kind[j] && !ground[j]) ground[j] = 1, todo.push_back(j);
    }

    const size_t examined = count - top * w;
    auto counted = [&](size_t i) { return i >= top * w && ground[i] && kind[i] == 2; };
    // Counted pixels whose four neighbours are counted too; neighbours outside
    // the picture count as snow: the frame cuts the surface.
    std::vector<uint8_t> innerMap(count, 0);
    for (size_t i = top * w; i < count; ++i) {
        const size_t x = i % w;
        innerMap[i] = counted(i) && (x == 0 || counted(i - 1)) && (x + 1 == w || counted(i + 1)) &&
                      (i < w || counted(i - w)) && (i + w >= count || counted(i + w));
    }
    auto isInner = [&](size_t i) { return innerMap[i] != 0; };
    // Counted and inner pixels of the examined part's upper and lower half.
    const size_t lowerHalf = top + (h - top) / 2;  // its first row
    size_t snow[2] = {}, inner[2] = {};
    std::vector<double> texture;
    // |L difference| between inner pixels side by side and one above the other
    // (not at the area's edge, where a blurred border is a step in one direction).
    double sum[2] = {};
    size_t pairs[2] = {};
    for (size_t i = top * w; i < count; ++i) {
        if (!counted(i)) continue;
        const int half = i >= lowerHalf * w;
        ++snow[half];
        if (!isInner(i)) continue;
        ++inner[half];
        const size_t x = i % w;
        if (x + 1 < w && isInner(i + 1)) sum[0] += std::abs(luma[i + 1] - luma[i]), ++pairs[0];
        if (i + w < count && isInner(i + w)) sum[1] += std::abs(luma[i + w] - luma[i]), ++pairs[1];
        if (x > 0 && x + 1 < w && i + w < count)
            texture.push_back(std::abs(luma[i] - (luma[i - 1] + luma[i + 1] + luma[i - w] + luma[i + w]) / 4) * 255);
    }
    const size_t total = snow[0] + snow[1];
    const double share = double(total) / double(std::max<size_t>(examined, 1));
    auto continuous = [&](size_t pixels, size_t innerPixels, size_t area) {
        return pixels > 0 && double(pixels) >= kContinuousFrom * double(area) &&
               double(innerPixels) >= kContinuousShare * double(pixels);
    };
    if (share >= kContinuousFrom && !continuous(total, inner[0] + inner[1], examined) &&
        !continuous(snow[0], inner[0], (lowerHalf - top) * w) && !continuous(snow[1], inner[1], (h - lowerHalf) * w))
        return 0;
    const double horizontal = sum[0] / double(std::max<size_t>(pairs[0], 1)) * 255;
    const double vertical = sum[1] / double(std::max<size_t>(pairs[1], 1)) * 255;
    if (share >= kContinuousFrom && std::max(horizontal, vertical) >= kStripeStep &&
        (vertical > kStriped * horizontal || horizontal > kStriped * vertical))
        return 0;

    size_t paleTop = 0;
    for (size_t i = 0; i < top * w; ++i) paleTop += kind[i] == 2;
    if (total > 0 && top > 0 && double(paleTop) >= kPaleTopShare * double(top * w)) {
        if (texture.empty()) return 0;
        const auto middle = texture.begin() + ptrdiff_t(texture.size() / 2);
        std::nth_element(texture.begin(), middle, texture.end());
        if (*middle < kSurfaceTexture) return 0;
    }
    return share;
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
