// SPDX-License-Identifier: GPL-3.0-or-later
// How many pictures a conversion keeps in flight, so that its peak memory
// stays within the machine's budget whatever the frame size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kolvex {

struct PipelineSizing {
    int decoderThreads = 0;        // frame threads of each pass's decoder (0: one per CPU)
    int encoderFrameThreads = 0;   // x265 (0: its own choice)
    int encoderLookahead = -1;     // x265 frames of lookahead (-1: the preset's)
    int encoderBFrames = -1;       // x265 B-frames (-1: the preset's)
    uint64_t estimatedBytes = 0;   // the peak this sizing is expected to stay under
};

// The most generous sizing whose estimated peak fits `budget` bytes for a
// width × height source on `cpus` CPUs (hevc: the output's encoder keeps
// frames in flight, as x265 and x264 do; else it is an intra one, ProRes or DNxHR). Pictures in flight only ever shrink as frames grow. nullopt: not
// even the leanest fits.
std::optional<PipelineSizing> sizePipeline(int width, int height, bool hevc, int cpus, uint64_t budget);

// The text of the refusal for a source that no sizing fits.
std::string tooLargeText(int width, int height);

}  // namespace kolvex
