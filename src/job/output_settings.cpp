// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/output_settings.h"

#include <algorithm>
#include <cmath>

namespace kolvex {

VideoSettings outputSettings(const VideoTrack& track) {
    VideoSettings s;
    s.width = track.naturalWidth;
    s.height = track.naturalHeight;
    switch (track.prores) {
        case ProResFlavour::p4444xq:
        case ProResFlavour::p4444: s.codec = OutputCodec::prores4444; break;
        case ProResFlavour::hq: s.codec = OutputCodec::prores422hq; break;
        case ProResFlavour::standard: s.codec = OutputCodec::prores422; break;
        case ProResFlavour::lt: s.codec = OutputCodec::prores422lt; break;
        case ProResFlavour::proxy: s.codec = OutputCodec::prores422proxy; break;
        case ProResFlavour::none:
            s.codec = OutputCodec::hevcMain10;
            s.averageBitRate = int64_t(std::trunc(std::max(12000000.0, 1.2 * track.estimatedDataRate)));
            s.expectedFrameRate = int(std::lround(track.nominalFrameRate));
            break;
    }
    return s;
}

}  // namespace kolvex
