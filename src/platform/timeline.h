// SPDX-License-Identifier: GPL-3.0-or-later
// One continuous clock for each stream of a transport stream. A camcorder's
// clock runs on across recordings and wraps at 2^33 ticks, and recordings
// joined byte for byte start their times again: a packet whose decoding time
// jumps back, or more than ten seconds ahead, continues the stream's clock
// instead. Each stream is mended on its own packets alone, so that every
// reader of the file (the decoder's, the writer's copy of the audio) agrees
// on the times. Internal to src/platform/.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

namespace kolvex::av {

class Timeline {
public:
    // `mend` false (a QuickTime movie, whose times are its index's): packets
    // keep their times.
    Timeline(AVRational timeBase, bool mend);
    // Shifts the packet's times onto the stream's continuous clock.
    void apply(AVPacket* p);

private:
    bool mend_;
    int64_t jump_;           // ten seconds in the stream's time base
    int64_t offset_ = 0;     // added to every time from the last discontinuity on
    int64_t last_ = INT64_MIN;  // decoding time of the last packet, mended
    int64_t step_ = 0;       // the last packet's duration, else the last rise
};

}  // namespace kolvex::av
