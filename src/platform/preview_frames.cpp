// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/preview_frames.h"

#include "platform/av.h"
#include "platform/pictures.h"

namespace kolvex {

// Asks one VideoReader for the keyframe at each time in turn, with the fit box swapped when the
// track is shown sideways, because the reader fits pictures in their stored orientation. A failed
// reader ends the call with its error; a time that merely gives no picture is passed over.
std::vector<VideoFrame> readKeyframes(const AssetInfo& asset, const std::vector<double>& times,
                                      int fitWidth, int fitHeight) {
    if (asset.videoTracks.empty()) throw av::error("No video to preview in", asset.path, AVERROR_STREAM_NOT_FOUND);
    const VideoTrack& track = asset.videoTracks.front();
    const bool sideways = turnsSideways(track.preferredTransform);
    // One picture at a time: frame threads would only wait for pictures that
    // are never decoded.
    VideoReader reader(asset, track,
                       ReaderOptions{.threads = 1,
                                     .fitWidth = sideways ? fitHeight : fitWidth,
                                     .fitHeight = sideways ? fitWidth : fitHeight});
    std::vector<VideoFrame> frames;
    for (const double t : times) {
        std::optional<VideoFrame> frame = reader.keyframeAt(t);
        if (reader.status() == VideoReader::Status::failed) throw *reader.error();
        // With keyframes at 0 and 2 s, times 0.5, 1 and 2.5 give 0, 0 and 2; the repeated 0 is
        // dropped.
        if (!frame || (!frames.empty() && frame->pts() <= frames.back().pts())) continue;
        frames.push_back(std::move(*frame));
    }
    if (frames.empty()) throw av::error("No picture to preview in", asset.path, AVERROR_INVALIDDATA);
    return frames;
}

}  // namespace kolvex
