// Small upright still frames for the scene guesser.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/asset.h"

namespace kolvex {

// 8-bit sRGB-encoded RGBA, row 0 at the top, 4 × width bytes per row.
struct RgbaImage8 {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

class StillFrameGenerator {
public:
    // Frames come upright (rotation applied), fitted inside maxWidth × maxHeight
    // keeping the aspect ratio, as standard-range BT.709. Throws kolvex::Error
    // when the file has no decodable video track.
    StillFrameGenerator(const AssetInfo& asset, int maxWidth, int maxHeight, double tolerance);
    ~StillFrameGenerator();
    StillFrameGenerator(const StillFrameGenerator&) = delete;
    StillFrameGenerator& operator=(const StillFrameGenerator&) = delete;

    // A frame within `tolerance` seconds of `seconds`, or nullopt when none can be made.
    std::optional<RgbaImage8> imageAt(double seconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kolvex
