// SPDX-License-Identifier: GPL-3.0-or-later
// The first pass: about two frames a second measured in linear light.
#include <algorithm>
#include <climits>
#include <cmath>

#include <fmt/printf.h>

#include "job/colour_job.h"
#include "job/measure.h"
#include "job/run_support.h"
#include "platform/error.h"
#include "platform/video_reader.h"

namespace kolvex {

std::vector<Meas> ColourJob::readTheLight(const AssetInfo& asset, double limit, bool fast) {
    if (asset.videoTracks.empty()) throw Error(ErrorKind::noVideo);
    const VideoTrack& track = asset.videoTracks.front();
    firstDecodeSeconds_ = measureSeconds_ = 0;
    std::vector<Meas> series;
    // The reader delivers just the measured frames: one in `stride`, counted from
    // the first (the grade converts HDR pictures as it measures them).
    const long stride = std::max(1L, std::lround(track.nominalFrameRate * 0.5));
    VideoReader reader(asset, track,
                       ReaderOptions{.fast = fast, .threads = decoderThreads(), .maxSeconds = maxSeconds,
                                     .every = int(std::min(stride, long(INT_MAX)))});
    auto lap = Clock::now();
    for (;;) {
        if (cancelled_) throw cancelledError();
        std::optional<VideoFrame> frame = reader.next();
        firstDecodeSeconds_ += since(lap);
        if (!frame) break;
        const double t = frame->time();
        if (auto m = measure(frame->image(), t, grade_, scene, cpus_.stripes())) series.push_back(*m);
        measureSeconds_ += since(lap);
        const double s = share(t, limit);
        progress(firstPassShare * s, fmt::sprintf("Step 1 of 2 · Reading the light · %.0f %%", 100 * s));
        lap = Clock::now();
    }
    if (reader.status() == VideoReader::Status::failed && !maxSeconds) {
        if (reader.error()) throw *reader.error();
        throw Error(ErrorKind::readFailed);
    }
    return series;
}

}  // namespace kolvex
