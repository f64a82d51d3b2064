// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of transcode.sh, through the media platform alone:
//   bench_transcode transcode SRC OUT   decode → copy into the writer's frames → encode,
//                                       audio and metadata copied, the writer's own settings
//   bench_transcode stills SRC [N]      N (12) stills of at most 160 × 160, as the scene
//                                       guesser takes them; prints the time they took
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/asset.h"
#include "platform/movie_writer.h"
#include "platform/still_frames.h"
#include "platform/video_reader.h"

using namespace kolvex;

namespace {

// The picture as the writer wants it (10-bit, same layout for these sources):
// rows copied, 8-bit samples widened.
void copyPicture(const YuvImage& from, const YuvImage& to) {
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (to.width + (1 << to.log2ChromaW) - 1) >> to.log2ChromaW : to.width;
        const int h = plane ? (to.height + (1 << to.log2ChromaH) - 1) >> to.log2ChromaH : to.height;
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = from.data[plane] + y * from.stride[plane];
            auto* out = reinterpret_cast<uint16_t*>(to.data[plane] + y * to.stride[plane]);
            if (from.bitDepth == 10)
                std::memcpy(out, in, size_t(w) * 2);
            else
                for (int x = 0; x < w; ++x) out[x] = uint16_t(in[x] << 2);
        }
    }
}

int transcode(const std::string& src, const std::string& out) {
    const AssetInfo a = openAsset(src);
    const VideoTrack& t = a.videoTracks.at(0);
    VideoSettings s{OutputCodec::hevcMain10, t.naturalWidth, t.naturalHeight,
                    int64_t(std::trunc(std::max(12000000.0, 1.2 * t.estimatedDataRate))),
                    int(std::lround(t.nominalFrameRate))};
    const std::filesystem::path target = std::filesystem::absolute(out);
    std::filesystem::remove(target);
    MovieWriter w(target.parent_path().string(), a, t, s, true);
    VideoReader r(a, t);
    // Seconds spent decoding, copying and encoding, printed when KOLVEX_STAGE_TIMES is present.
    double decode = 0, copy = 0, encode = 0;
    auto lap = std::chrono::steady_clock::now();
    auto since = [&lap] {
        const auto now = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(now - lap).count();
        lap = now;
        return s;
    };
    while (std::optional<VideoFrame> f = r.next()) {
        decode += since();
        if (f->image().log2ChromaW != 1 || f->image().log2ChromaH != 1 || f->image().bitDepth > 10)
            throw std::runtime_error("only 4:2:0 sources of 8 or 10 bits");
        OutputFrame o = w.newFrame();
        copyPicture(f->image(), o.image());
        copy += since();
        w.appendVideo(std::move(o), f->pts());
        encode += since();
    }
    decode += since();
    if (r.status() == VideoReader::Status::failed) throw *r.error();
    w.finish();
    encode += since();
    std::puts(w.commit([&] { return target.string(); }).c_str());
    if (std::getenv("KOLVEX_STAGE_TIMES"))
        std::fprintf(stderr, "decode %.3f s, copy %.3f s, encode %.3f s\n", decode, copy, encode);
    return 0;
}

int stills(const std::string& src, int count) {
    const auto start = std::chrono::steady_clock::now();
    const AssetInfo a = openAsset(src);
    StillFrameGenerator g(a, 160, 160, {.tolerance = 1.0});
    int made = 0;
    for (int k = 0; k < count; ++k) made += g.imageAt((k + 0.5) * a.duration / count).has_value();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d of %d stills in %.3f s\n", made, count, s);
    return made == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "transcode" && argc == 4) return transcode(argv[2], argv[3]);
        if (mode == "stills" && (argc == 3 || argc == 4)) return stills(argv[2], argc == 4 ? std::stoi(argv[3]) : 12);
        std::fprintf(stderr, "usage: bench_transcode transcode SRC OUT | stills SRC [N]\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
