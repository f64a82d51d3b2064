// SPDX-License-Identifier: GPL-3.0-or-later
// Opening and decoding a movie through the platform layer on arbitrary bytes:
// openAsset, the first frames of a VideoReader and a few still frames, and
// the search for a movie's record of its source. Only
// kolvex::Error may come out; every pixel a frame claims to have is read, so a
// picture smaller than its declared size shows up under AddressSanitizer.
#include "fd_count.h"
#include "harness.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/movie_writer.h"
#include "platform/still_frames.h"
#include "platform/video_reader.h"
#include "temp_file.h"

namespace kolvex::fuzz {

namespace {

constexpr int maxFrames = 12;

unsigned touch(const YuvImage& image) {
    unsigned sum = 0;
    const int bytes = image.bitDepth > 8 ? 2 : 1;
    for (int plane = 0; plane < 4; ++plane) {
        if (!image.data[plane]) continue;
        const bool chroma = plane == 1 || plane == 2;
        const int w = chroma ? (image.width + (1 << image.log2ChromaW) - 1) >> image.log2ChromaW : image.width;
        const int h = chroma ? (image.height + (1 << image.log2ChromaH) - 1) >> image.log2ChromaH : image.height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = image.data[plane] + y * image.stride[plane];
            for (int x = 0; x < w * bytes; ++x) sum += row[x];
        }
    }
    return sum;
}

std::string decode(const AssetInfo& asset, ReaderOptions options) {
    VideoReader reader(asset, asset.videoTracks.front(), options);
    for (int i = 0; i < maxFrames; ++i) {
        std::optional<VideoFrame> frame = reader.next();
        if (!frame) break;
        const YuvImage& image = frame->image();
        if (image.width <= 0 || image.height <= 0 || !image.data[0]) return "frame without pixels";
        volatile unsigned sink = touch(image);
        (void)sink;
    }
    if (reader.status() == VideoReader::Status::failed && !reader.error()) return "failed reader without an error";
    return {};
}

std::string stills(const AssetInfo& asset) {
    StillFrameGenerator generator(asset, 160, 160, {.tolerance = 1.0});
    for (double t : {0.0, asset.duration / 2, asset.duration + 10}) {
        std::optional<RgbaImage8> image = generator.imageAt(t);
        if (!image) continue;
        if (image->width <= 0 || image->height <= 0 || image->width > 160 || image->height > 160)
            return "still frame of " + std::to_string(image->width) + " × " + std::to_string(image->height);
        if (image->pixels.size() != size_t(4) * image->width * image->height) return "still frame of the wrong size";
    }
    return {};
}

}  // namespace

std::string movieInput(const uint8_t* data, size_t size) {
    const std::string& path = inputFile(data, size);
    const int fds = openFds();
    std::string problem;
    (void)isMovieOf(path, "/cards/C0001.MP4");  // any answer, but no fault
    try {
        const AssetInfo asset = openAsset(path);
        if (!asset.videoTracks.empty()) {
            // The input's size picks the reader's options, so all of them are
            // fuzzed: resized or as decoded, fast, every frame or one in three.
            try {
                const int fit = (size & 1) ? 160 : 0;
                problem = decode(asset, ReaderOptions{.fast = (size & 2) != 0, .threads = 2, .every = (size & 4) ? 3 : 1,
                                                      .fitWidth = fit, .fitHeight = fit});
            } catch (const Error&) {
            }
            try {
                if (problem.empty()) problem = stills(asset);
            } catch (const Error&) {
            }
        }
    } catch (const Error&) {
    }
    if (problem.empty() && openFds() != fds) problem = "file descriptors left open";
    return problem;
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::movieInput)
