// SPDX-License-Identifier: GPL-3.0-or-later
// The analysis of each clip named (clip info + scene guess), as the queue runs
// it, against the guess on the frames nearest the twelve times (decoded from
// their keyframes on, as a full decode gives them): wall time of each, the
// twelve shares and both medians.
//   bench_analysis CLIP…
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "analysis/clip_info.h"
#include "analysis/scene_guess.h"
#include "platform/asset.h"

using namespace kolvex;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string list(const std::vector<double>& shares) {
    std::string s;
    for (double v : shares) s += (s.empty() ? "" : " ") + std::to_string(v).substr(0, 5);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_analysis CLIP…\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        // A clip that cannot be opened is reported; the others are still measured.
        try {
            const std::string path = argv[i];
            auto start = std::chrono::steady_clock::now();
            const ClipInfo info = readClipInfo(path);
            const std::vector<double> fast = sampledFrameShares(path);
            const double fastSeconds = secondsSince(start);
            start = std::chrono::steady_clock::now();
            const AssetInfo asset = openAsset(path);
            const double rate = asset.videoTracks.empty() ? 0 : asset.videoTracks.front().nominalFrameRate;
            const double halfFrame = rate > 0 ? 0.5 / rate : 0.02;
            const std::vector<double> exact =
                sampledFrameShares(path, StillOptions{.tolerance = halfFrame, .maxDecodes = -1});
            const double exactSeconds = secondsSince(start);
            const SceneGuess a = decideScene(fast), b = decideScene(exact);
            std::printf("%s\n  analysis %.3f s: share %.4f (%s)  [%s]\n  nearest frames %.3f s: share %.4f (%s)  [%s]\n"
                        "  difference %.4f\n",
                        path.c_str(), fastSeconds, a.snowShare, std::string(caseName(a.scene)).c_str(),
                        list(fast).c_str(), exactSeconds, b.snowShare, std::string(caseName(b.scene)).c_str(),
                        list(exact).c_str(), a.snowShare - b.snowShare);
            (void)info;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
