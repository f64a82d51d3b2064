// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding every frame of a movie's first video track, in presentation order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "colour/image.h"
#include "platform/asset.h"
#include "platform/error.h"

namespace kolvex {

// Pictures come as the stream holds them, with their matrix, range and signal
// (transfer, primaries, peak: YuvImage::signal); the grade brings HDR and
// BT.2020 pictures to BT.709 where the look needs it.
struct ReaderOptions {
    // Cheaper decoding for measuring (loop filter skipped); pictures differ slightly.
    bool fast = false;
    // Decoder threads; 0 = as many as the process may use.
    int threads = 0;
    // Deliver only frames at most this many seconds into the clip (compared
    // in the stream's time base, VideoTrack::pts); the reader then completes.
    // None: every frame, however far the container's duration falls short.
    std::optional<double> maxSeconds = std::nullopt;
    // Deliver only every `every`-th frame in presentation order, counted from
    // the first. The frames between are decoded only as far as the chosen ones
    // refer to them (not at all when every picture stands alone); 1: all frames.
    int every = 1;
    // Pictures fitted inside fitWidth × fitHeight (stored orientation, aspect
    // kept, even sides), scaled before any colour conversion; 0 × 0 = natural size.
    int fitWidth = 0;
    int fitHeight = 0;
};

// One decoded picture, reference-counted: moving it copies no pixels.
class VideoFrame {
public:
    VideoFrame();
    ~VideoFrame();
    VideoFrame(VideoFrame&&) noexcept;
    VideoFrame& operator=(VideoFrame&&) noexcept;

    const YuvImage& image() const;  // stored orientation, natural size
    double time() const;            // seconds on the clip's clock (VideoTrack::seconds)
    int64_t pts() const;            // presentation time in the stream's time base

    struct Impl;
    std::unique_ptr<Impl> impl;
};

class VideoReader {
public:
    enum class Status { reading, completed, failed };

    // Throws kolvex::Error when the decoder cannot be set up.
    VideoReader(const AssetInfo& asset, const VideoTrack& track, ReaderOptions options = {});
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // The next frame in presentation order; nullopt at the end or on failure.
    // picture false: only its time is wanted, so it skips any resizing and its
    // image() may be empty.
    std::optional<VideoFrame> next(bool picture = true);
    // The keyframe at or before `seconds` (the first one when none is before),
    // decoded alone and delivered like next()'s pictures; nullopt when it
    // cannot be read. Throws kolvex::Error when the file cannot be searched.
    // For readers used only this way: next() does not continue after it.
    std::optional<VideoFrame> keyframeAt(double seconds);
    Status status() const;
    const std::optional<Error>& error() const;  // set when status() is failed
    // The stream's time base, num/den seconds per pts unit.
    int timeBaseNum() const;
    int timeBaseDen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kolvex
