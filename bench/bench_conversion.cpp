// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of bench_conversion.sh:
//   bench_conversion convert SRC OUT LOOK [SCENE]  one whole conversion into OUT
//   bench_conversion cube LOOK SIZE OUT [SRC [SCENE]]
//                                                  the grade as a .cube: at neutral gain and
//                                                  levels, or at SRC's plan in its middle
//   bench_conversion plan-diff SRC LOOK [SCENE]    the plan from a fast first pass against
//                                                  one from fully decoded frames
//   bench_conversion encoder FORMAT SRC            the ffmpeg command's video and audio
//                                                  options for the writer's settings of SRC
//                                                  in FORMAT (x265's or x264's own
//                                                  parameters last, to be continued)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "job/colour_job.h"
#include "job/output_settings.h"
#include "job/plan.h"
#include "platform/encodings.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/video_reader.h"

using namespace kolvex;

namespace {

Look lookArg(const std::string& s) {
    if (auto l = lookFromCaseName(s)) return *l;
    throw std::runtime_error("unknown look " + s);
}
Scene sceneArg(int argc, char** argv, int i) {
    if (argc <= i) return Scene::everyday;
    if (auto s = sceneFromCaseName(argv[i])) return *s;
    throw std::runtime_error(std::string("unknown scene ") + argv[i]);
}

int convert(const std::string& src, const std::string& out, Look look, Scene scene) {
    std::filesystem::remove(out);
    ColourJob job(src, look, scene);
    job.outFile = out;
    fmt::print("{}\n", job.run());
    return 0;
}

// Input is normalised R'G'B' (0 = video black, 1 = video white), as ffmpeg's
// lut3d sees a limited-range picture converted to RGB.
int cube(Look look, int size, const std::string& out, const std::string& src, Scene scene) {
    const Grade grade(look);
    GradeParams params;
    if (!src.empty()) {
        // The clip's own plan, so that ffmpeg's picture is the one we write.
        const AssetInfo asset = openAsset(src);
        ColourJob job(src, look, scene);
        const GainPlan plan = planGains(job.readTheLight(asset, asset.duration, false), look, scene, true);
        const FrameGrade mid = plan(asset.duration / 2);
        params = GradeParams{mid.gain, mid.levels};
    }
    FILE* f = std::fopen(out.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + out);
    fmt::print(f, "LUT_3D_SIZE {}\n", size);
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const float k = 1.f / float(size - 1);
                const Rgba v = grade.pixel({r * k, g * k, b * k, 1.f}, params, false);
                fmt::print(f, "{:.6f} {:.6f} {:.6f}\n", v[0], v[1], v[2]);
            }
    std::fclose(f);
    return 0;
}

int planDiff(const std::string& src, Look look, Scene scene) {
    const AssetInfo asset = openAsset(src);
    ColourJob job(src, look, scene);
    const GainPlan fast = planGains(job.readTheLight(asset, asset.duration, true), look, scene);
    const GainPlan full = planGains(job.readTheLight(asset, asset.duration, false), look, scene);
    // Compared at every frame time of the clip.
    VideoReader reader(asset, asset.videoTracks.at(0), ReaderOptions{.fast = true});
    double gain = 0, levels = 0;
    int frames = 0;
    while (auto frame = reader.next()) {
        const FrameGrade a = fast(frame->time()), b = full(frame->time());
        for (int c = 0; c < 3; ++c) {
            gain = std::max(gain, std::abs(double(a.gain[c]) / double(b.gain[c]) - 1));
            levels = std::max(levels, std::abs(double(a.levels[c]) - double(b.levels[c])));
        }
        ++frames;
    }
    fmt::print("{}: {} frames; largest gain difference {:.4f} %, largest levels difference {:.5f} (of full scale)\n",
               src, frames, 100 * gain, levels);
    return 0;
}

int encoder(const std::string& name, const std::string& src) {
    const std::optional<OutputFormat> format = formatNamed(name);
    if (!format) throw std::runtime_error("unknown format " + name);
    const VideoTrack track = openAsset(src).videoTracks.at(0);
    const VideoSettings s = outputSettings(track, *format);
    const int keyint = keyframeInterval(av_d2q(track.nominalFrameRate, 100000));
    std::string args = "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -color_range tv ";
    switch (s.codec) {
        case OutputCodec::hevcMain10: {
            const HevcLevel l = hevcLevel(s.width, s.height, s.expectedFrameRate, s.averageBitRate);
            args += fmt::format("-c:a copy -c:v libx265 -preset fast -profile:v main10 -pix_fmt yuv420p10le -tag:v hvc1 "
                                "-b:v {} -x265-params keyint={}:open-gop=0:high-tier=0:level-idc={}:vbv-maxrate={}:"
                                "vbv-bufsize={}",
                                std::min(s.averageBitRate, int64_t(l.maxKbps) * 1000), keyint, l.idc, l.maxKbps,
                                l.bufferKbits);
            break;
        }
        case OutputCodec::h264High:
            args += fmt::format("-c:a copy -c:v libx264 -preset medium -profile:v high -pix_fmt yuv420p -b:v {} -g {} "
                                "-x264-params open-gop=0",
                                s.averageBitRate, keyint);
            break;
        case OutputCodec::dnxhrHqx:
            args += "-c:a pcm_s24le -c:v dnxhd -profile:v dnxhr_hqx -pix_fmt yuv422p10le";
            break;
        default:  // ProRes 422 HQ from a source that is not ProRes
            args += "-c:a pcm_s24le -c:v prores_ks -profile:v 3 -vendor apl0 -pix_fmt yuv422p10le";
            break;
    }
    fmt::print("{}\n", args);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "convert" && argc >= 5) return convert(argv[2], argv[3], lookArg(argv[4]), sceneArg(argc, argv, 5));
        if (mode == "cube" && argc >= 5)
            return cube(lookArg(argv[2]), std::stoi(argv[3]), argv[4], argc > 5 ? argv[5] : "", sceneArg(argc, argv, 6));
        if (mode == "plan-diff" && argc >= 4) return planDiff(argv[2], lookArg(argv[3]), sceneArg(argc, argv, 4));
        if (mode == "encoder" && argc >= 4) return encoder(argv[2], argv[3]);
        std::fprintf(stderr,
                     "usage: %s convert SRC OUT LOOK [SCENE] | cube LOOK SIZE OUT [SRC [SCENE]] | plan-diff SRC LOOK "
                     "[SCENE] | encoder FORMAT SRC\n",
                     argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
