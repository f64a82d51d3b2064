// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/pipeline_sizing.h"

#include <algorithm>
#include <array>

namespace kolvex {

namespace {

// Bytes per source pixel, measured as peak resident memory of whole
// conversions (4K and 8K, 2 and 15 CPUs) and rounded up:
//  - x265 at each rung of the ladder below, its own pictures and analysis;
//  - a decoded picture (up to 16-bit samples, 4:2:0) held by the decoder or a queue.
// (HDR → SDR happens inside the grade's pass, in a few rows per stripe.)
constexpr double decodedPicture = 3;
constexpr double proresEncoder = 12;
constexpr int queuedPictures = queuedDecodedFrames + queuedGradedFrames + 2;  // and the writer's spare
constexpr int decoderReferences = 4;
constexpr uint64_t fixedBytes = uint64_t(48) << 20;  // code, tables, audio, muxer

struct Rung {
    int encoderFrameThreads, encoderLookahead, encoderBFrames;
    double encoderBytesPerPixel;
    int decoderThreads;  // 0: one per CPU
};

// From x265's own settings down to one frame thread, a short lookahead and a
// single B-frame; the decoder shrinks alongside.
constexpr std::array<Rung, 4> ladder = {{
    {0, -1, -1, 310, 0},
    {2, 10, -1, 220, 4},
    {1, 5, -1, 150, 2},
    {1, 2, 1, 120, 1},
}};

}  // namespace

std::optional<PipelineSizing> sizePipeline(int width, int height, bool hevc, int cpus, uint64_t budget) {
    const double pixels = double(std::max(width, 1)) * double(std::max(height, 1));
    cpus = std::max(cpus, 1);
    for (const Rung& r : ladder) {
        PipelineSizing s;
        s.decoderThreads = r.decoderThreads > 0 ? std::min(r.decoderThreads, cpus) : 0;
        if (hevc) {
            s.encoderFrameThreads = r.encoderFrameThreads;
            s.encoderLookahead = r.encoderLookahead;
            s.encoderBFrames = r.encoderBFrames;
        }
        const int decoderPictures = (s.decoderThreads > 0 ? s.decoderThreads : cpus) + decoderReferences;
        const double perPixel = (hevc ? r.encoderBytesPerPixel : proresEncoder) +
                                decodedPicture * (decoderPictures + queuedPictures);
        s.estimatedBytes = fixedBytes + uint64_t(perPixel * pixels);
        if (s.estimatedBytes <= budget) return s;
    }
    return std::nullopt;
}

int clipShare(int cpus, int n) { return std::max(1, (std::max(cpus, 1) + std::max(n, 1) - 1) / std::max(n, 1)); }

int clipsAtOnce(int width, int height, int cpus, uint64_t budget, int wanted) {
    if (width <= 0 || height <= 0) width = 1920, height = 1080;
    cpus = std::max(cpus, 1);
    const int busy = int64_t(width) * height > 1920 * 1088 ? 8 : 5;
    int n = wanted > 0 ? std::min(wanted, cpus) : std::max(1, cpus / busy);
    for (; n > 1; --n) {
        const int share = clipShare(cpus, n);
        const auto alone = sizePipeline(width, height, true, share, budget);
        if (alone && sizePipeline(width, height, true, share, budget / uint64_t(n)) == alone) break;
    }
    return n;
}

std::string tooLargeText(int width, int height) {
    return "This video is too large to convert on this computer (" + std::to_string(width) + " × " +
           std::to_string(height) + ")";
}

}  // namespace kolvex
