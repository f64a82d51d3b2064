// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests read back from a movie file, straight from libavformat, so
// that the writer is checked by a reader other than our own.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kolvex::test {

struct StreamProbe {
    std::string type;       // "video", "audio", …
    std::string codec;      // "hevc", "prores", "aac", …
    std::string tag;        // "hvc1", "apch", …
    std::string profile;    // "Main 10", "4444", …
    std::string pixelFormat;
    std::string primaries, transfer, matrix;  // "bt709", …
    std::string averageRate;                  // frames per second as "num/den", "0/0" when unknown
    double start = 0, duration = 0;           // of the stream, seconds (libavformat's start_time and duration)
    std::vector<double> times;                // packet presentation times in seconds, ascending
    std::vector<double> keyTimes;             // those of the keyframes
    std::vector<std::string> packets;         // packet payloads in file order
    std::map<std::string, std::string> tags;  // the stream's metadata
};

struct MovieProbe {
    std::map<std::string, std::string> tags;  // container metadata
    double start = 0, duration = 0;           // of the movie, seconds
    std::vector<StreamProbe> streams;
    std::vector<const StreamProbe*> of(const std::string& type) const;
};

MovieProbe probeMovie(const std::string& path);

// The movie decoded whole by GStreamer (decodebin, every stream to a fake
// sink): a second reader, independent of libavformat. Given two minutes at
// most (then not ok).
struct GstReading {
    bool ok = false;       // gst-launch-1.0 ended with 0 and reported no error
    int videoFrames = 0;      // decoded pictures
    double audioSeconds = 0;  // decoded audio
    std::string log;       // what gst-launch-1.0 printed
};
GstReading readWithGStreamer(const std::string& path);

// The movie's video and audio decoded whole by the ffmpeg command; ok when it
// ended with 0 and printed no error (the log).
struct FfmpegReading {
    bool ok = false;
    std::string log;
};
FfmpegReading readWithFFmpeg(const std::string& path);

}  // namespace kolvex::test
