// SPDX-License-Identifier: GPL-3.0-or-later
// The encoders of the movie writer: for each output codec, the FFmpeg encoder,
// its pixel formats, sample entry and options. Internal to src/platform/.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/movie_writer.h"

namespace kolvex {

struct Encoding {
    const char* encoder;
    AVPixelFormat format;   // what the grade writes into and the encoder takes
    uint32_t tag;           // the QuickTime sample entry
    int profile = -1;       // the encoder's profile number, where it is set by number
};

Encoding encodingOf(OutputCodec codec, bool alpha);

// A keyframe at least every 2 seconds: the frames in 2 s at `rate`, at least 1.
int keyframeInterval(AVRational rate);

// An HEVC level and the Main tier's limits at it (kbit/s and kbit).
struct HevcLevel {
    int idc = 0;  // ten times the level: 41 for 4.1
    int maxKbps = 0;
    int bufferKbits = 0;
};

// The lowest level whose Main tier holds a width × height picture at `fps`
// and has room above `bitRate` (bit/s), so that the rate control stays
// average-rate rather than constant; past the highest level's limits, the
// highest.
HevcLevel hevcLevel(int width, int height, double fps, int64_t bitRate);

// Sets the encoder's options for settings.codec: rate control, keyframes,
// level, profile and threads, on a context whose picture size and format are
// set. `rate` is the frame rate the rate control counts in, `keyframeRate`
// the source's own, which the keyframe interval counts in.
void configureEncoder(AVCodecContext* c, AVDictionary** opts, const Encoding& encoding, const VideoSettings& settings,
                      AVRational rate, AVRational keyframeRate, int cpus);

}  // namespace kolvex
