// SPDX-License-Identifier: GPL-3.0-or-later
// How many pictures a conversion keeps in flight, so that its peak memory
// stays within the machine's budget whatever the frame size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kolvex {

// Pictures queued between the second pass's stages: decoded frames waiting
// for the grade, graded frames waiting for the encoder.
constexpr int queuedDecodedFrames = 2;
constexpr int queuedGradedFrames = 3;

struct PipelineSizing {
    int decoderThreads = 0;        // frame threads of each pass's decoder (0: one per CPU)
    int encoderFrameThreads = 0;   // x265 (0: its own choice)
    int encoderLookahead = -1;     // x265 frames of lookahead (-1: the preset's)
    int encoderBFrames = -1;       // x265 B-frames (-1: the preset's)
    uint64_t estimatedBytes = 0;   // the peak this sizing is expected to stay under

    bool operator==(const PipelineSizing&) const = default;
};

// The most generous sizing whose estimated peak fits `budget` bytes for a
// width × height source on `cpus` CPUs (hevc: the output's encoder keeps
// frames in flight, as x265 and x264 do; else it is an intra one, ProRes or DNxHR). Pictures in flight only ever shrink as frames grow. nullopt: not
// even the leanest fits.
std::optional<PipelineSizing> sizePipeline(int width, int height, bool hevc, int cpus, uint64_t budget);

// How many clips of up to width × height (0: unknown, taken as 1080p) a
// batch converts at once on `cpus` CPUs within `budget` bytes: `wanted`
// (never more than the CPUs), or when 0 as many as keep the CPUs busy. x265
// leaves cores idle on all but the largest frames: a clip up to 1080p keeps
// about 5 CPUs busy, a larger one about 8, so 15 CPUs convert three 1080p
// clips at once, two CPUs one. Each
// clip gets clipShare(cpus, n) CPUs and budget / n bytes; n is lowered until
// that share of the memory sizes every clip as generously as the whole would.
int clipsAtOnce(int width, int height, int cpus, uint64_t budget, int wanted = 0);
// The CPUs each of n clips at once gets (at least 1).
int clipShare(int cpus, int n);

// The text of the refusal for a source that no sizing fits.
std::string tooLargeText(int width, int height);

}  // namespace kolvex
