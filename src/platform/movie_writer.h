// SPDX-License-Identifier: GPL-3.0-or-later
// Writing the graded movie: QuickTime container, HEVC Main 10, H.264 High,
// ProRes or DNxHR video, the source's first audio track copied packet for
// packet (or re-encoded where the output asks for it), its metadata and
// display matrix copied. The movie is written under a temporary name in the
// destination folder and only gets a final name in commit().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "colour/image.h"
#include "platform/asset.h"

namespace kolvex {

enum class OutputCodec { hevcMain10, h264High, prores4444, prores422hq, prores422, prores422lt, prores422proxy, dnxhrHqx };

// What becomes of the source's audio.
enum class OutputAudio {
    copy,      // copied when the movie can carry it, else AAC
    playable,  // copied when it is AAC or MP3, which every player reads, else AAC
    pcm24,     // 24-bit PCM at the source's rate and channels
};

struct VideoSettings {
    OutputCodec codec = OutputCodec::hevcMain10;
    int width = 0;                // natural (stored) size of the source
    int height = 0;
    int64_t averageBitRate = 0;   // HEVC and H.264 only, bits per second
    int expectedFrameRate = 0;    // HEVC and H.264 only; 0 when unknown
    // HEVC and H.264 only, what the encoder keeps in flight (fewer: less
    // memory, a little slower): frame threads (0: x265's choice for the CPUs;
    // HEVC only), frames of lookahead and B-frames (-1: the preset's).
    int encoderFrameThreads = 0;
    int encoderLookahead = -1;
    int encoderBFrames = -1;
    // Threads of the encoder's pool (x265's pools, prores_ks's slices);
    // 0: as many as the process may use.
    int encoderThreads = 0;
    OutputAudio audio = OutputAudio::copy;
};

// A frame buffer of the writer to render into: BT.709 limited-range Y'CbCr
// with the encoder's depth and chroma subsampling (10 bits, 8 for H.264: the
// grade dithers its output to them).
class OutputFrame {
public:
    OutputFrame();
    ~OutputFrame();
    OutputFrame(OutputFrame&&) noexcept;
    OutputFrame& operator=(OutputFrame&&) noexcept;
    const YuvImage& image() const;

    struct Impl;
    std::unique_ptr<Impl> impl;
};

class MovieWriter {
public:
    // `folder` is where the temporary and the final file go. Copies the
    // source's metadata, display matrix and (when copyAudio) first audio track.
    // Throws kolvex::Error.
    MovieWriter(const std::string& folder, const AssetInfo& source, const VideoTrack& track,
                const VideoSettings& settings, bool copyAudio);
    ~MovieWriter();  // removes the temporary file unless committed
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    OutputFrame newFrame();
    // Encodes one frame at its source presentation time (the source stream's
    // time base) and copies the audio up to that time. Throws kolvex::Error.
    void appendVideo(OutputFrame&& frame, int64_t sourcePts);
    // Flushes the encoder and the remaining audio (only up to endPts, a time of
    // the source video stream, when given) and writes the trailer. Throws kolvex::Error.
    void finish(std::optional<int64_t> endPts = std::nullopt);
    // Gives the finished temporary file its final name without ever replacing
    // an existing file: tries `name()`, and while that is taken asks again (the
    // naming rule then yields the next free name). Returns the final path.
    std::string commit(const std::function<std::string()>& name);
    // Gives the finished temporary file the name `target`, replacing a file
    // of that name in one step.
    void commitReplacing(const std::string& target);
    // Records in the movie which source it is made from (a digest of the
    // path's bytes, in a box of the index); call before finish().
    void recordSource(const std::string& sourcePath);

    const std::string& temporaryPath() const;
    // What of the source the movie leaves out, and why, one sentence each
    // (a timecode track whose description is cut short).
    const std::vector<std::string>& notes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True when the movie at `moviePath` is a regular file whose record (see
// MovieWriter::recordSource) names `sourcePath`; false for anything else,
// including a file that cannot be read.
bool isMovieOf(const std::string& moviePath, const std::string& sourcePath) noexcept;

}  // namespace kolvex
