// Both analysers on a 2160p HEVC clip of 60 s and of 10 min (the 60 s clip ten
// times over). Wall time; run on one core with `taskset -c 0`. The clips are
// made once with the ffmpeg command in $TMPDIR/kolvex-bench-analysis and kept.
// The 10 min clip should cost the scene guesser no more than 1.5 × the 60 s one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "analysis/clip_info.h"
#include "analysis/scene_guess.h"

namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Key frames every second, as cameras write long-GOP footage.
const fs::path& clip60s() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / "kolvex-bench-analysis";
        const fs::path out = dir / "hevc_2160p_60s.mp4";
        if (!fs::exists(out)) {
            fs::create_directories(dir);
            const fs::path tmp = dir / ".tmp.hevc_2160p_60s.mp4";
            run("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=size=3840x2160:rate=30:duration=60 "
                "-c:v libx265 -preset ultrafast -b:v 3M -x265-params log-level=none:keyint=30:min-keyint=30 "
                "-pix_fmt yuv420p -tag:v hvc1 -f mp4 '" + tmp.string() + "'");
            fs::rename(tmp, out);
        }
        return out;
    }();
    return path;
}

const fs::path& clip10min() {
    static const fs::path path = [] {
        const fs::path& one = clip60s();
        const fs::path out = one.parent_path() / "hevc_2160p_10min.mp4";
        if (!fs::exists(out)) {
            const fs::path list = one.parent_path() / "ten.txt";
            std::ofstream(list) << [&] {
                std::string lines;
                for (int i = 0; i < 10; ++i) lines += "file '" + one.string() + "'\n";
                return lines;
            }();
            const fs::path tmp = one.parent_path() / ".tmp.hevc_2160p_10min.mp4";
            run("ffmpeg -hide_banner -loglevel error -nostdin -y -f concat -safe 0 -i '" + list.string() +
                "' -c copy -f mp4 '" + tmp.string() + "'");
            fs::rename(tmp, out);
        }
        return out;
    }();
    return path;
}

void BM_ReadClipInfo(benchmark::State& state, const fs::path& (*clip)()) {
    const std::string path = clip();
    for (auto _ : state) benchmark::DoNotOptimize(kolvex::readClipInfo(path));
}

void BM_GuessScene(benchmark::State& state, const fs::path& (*clip)()) {
    const std::string path = clip();
    kolvex::SceneGuess guess;
    for (auto _ : state) benchmark::DoNotOptimize(guess = kolvex::guessScene(path));
    state.counters["snowShare"] = guess.snowShare;
}

BENCHMARK_CAPTURE(BM_ReadClipInfo, 60s, clip60s)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadClipInfo, 10min, clip10min)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_GuessScene, 60s, clip60s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK_CAPTURE(BM_GuessScene, 10min, clip10min)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
