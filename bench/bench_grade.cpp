// SPDX-License-Identifier: GPL-3.0-or-later
// The grade over a 3840 × 2160 frame: interleaved float RGBA, the fused 10-bit 4:2:0
// Y'CbCr path of the conversion, and the downscaled measurement; each on one thread
// and on every CPU the process may use (KOLVEX_THREADS limits those).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "colour/grade.h"
#include "colour/parallel.h"

namespace {

using namespace kolvex;

// Both sizes are even, so the halved chroma planes come out whole: 1920 × 1080.
constexpr int kWidth = 3840, kHeight = 2160;

GradeParams typicalParams() {
    GradeParams p;
    p.gain = {1.3f, 1.1f, 0.9f};
    p.levels = {0.02f, 0.97f, 0.2f};
    return p;
}

// 10-bit 4:2:0 limited range, the decoder's usual output for camera clips.
struct Yuv420p10 {
    // Noise from a fixed seed, so each run grades the same picture. The image only points into the
    // planes' buffers, so a copy of this struct would still point at the original's samples.
    Yuv420p10() : planes{std::vector<uint16_t>(size_t(kWidth) * kHeight),
                         std::vector<uint16_t>(size_t(kWidth / 2) * (kHeight / 2)),
                         std::vector<uint16_t>(size_t(kWidth / 2) * (kHeight / 2))} {
        std::mt19937 rng(2);
        std::uniform_int_distribution<int> luma(64, 940), chroma(64, 960);
        for (auto& v : planes[0]) v = uint16_t(luma(rng));
        for (int p = 1; p < 3; ++p)
            for (auto& v : planes[p]) v = uint16_t(chroma(rng));
        im.width = kWidth, im.height = kHeight, im.bitDepth = 10;
        for (int p = 0; p < 3; ++p) {
            im.data[p] = reinterpret_cast<uint8_t*>(planes[p].data());
            // Strides count bytes, not samples: 7680 for luma, 3840 for each chroma plane.
            im.stride[p] = std::ptrdiff_t((p ? kWidth / 2 : kWidth) * sizeof(uint16_t));
        }
    }
    std::vector<uint16_t> planes[3];
    YuvImage im;
};

void report(benchmark::State& state) {
    // kIsRate divides the total by the elapsed time. One frame is 8.2944 Mpx, so 10 ms a frame
    // reads as about 829 Mpx/s.
    state.counters["Mpx/s"] = benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
}

void BM_RenderYuv(benchmark::State& state, Look look, bool oneThread, Signal signal = {}) {
    // Declared outside the if so that the limit lasts until the function returns; left empty, no
    // limit is set here.
    std::optional<ParallelLimit> limit;
    if (oneThread) limit.emplace(1);
    // Static, so the pictures are filled once, outside the timed loop, and shared by every case of
    // this function.
    static Yuv420p10 src, dst;
    // Set on each call, since the shared source still carries the signal of the case before, such
    // as HLG.
    src.im.signal = signal;
    const Grade grade(look);
    const GradeParams p = typicalParams();
    for (auto _ : state) {
        grade.renderYuv(src.im, dst.im, p);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_MeasureDownscaled(benchmark::State& state, Look look, bool oneThread) {
    std::optional<ParallelLimit> limit;
    if (oneThread) limit.emplace(1);
    static Yuv420p10 src;
    const Grade grade(look);
    // A twentieth of the frame each way, four floats a pixel. It is passed as a bare pointer, so
    // it must be sized beforehand.
    std::vector<float> out(192 * 108 * 4);
    for (auto _ : state) {
        grade.measureDownscaled(src.im, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    report(state);
}

// Wall time is used because the main thread's CPU time would miss work done on other threads. The
// case name is turned into text, spaces around the slash included, which matters when filtering by
// name.
#define KOLVEX_BENCH_CASES(fn)                                                                          \
    BENCHMARK_CAPTURE(fn, slog3cine / one_thread, Look::slog3cine, true)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, slog3cine / all_cpus, Look::slog3cine, false)->UseRealTime()->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, normal / one_thread, Look::normal, true)->UseRealTime()->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(fn, normal / all_cpus, Look::normal, false)->UseRealTime()->Unit(benchmark::kMillisecond)

KOLVEX_BENCH_CASES(BM_RenderYuv);
// The normal look on an HLG picture: the grade brings it to SDR BT.709 in the same pass.
BENCHMARK_CAPTURE(BM_RenderYuv, normal_from_hlg / one_thread, Look::normal, true, Signal{Transfer::hlg, true, 10})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RenderYuv, normal_from_hlg / all_cpus, Look::normal, false, Signal{Transfer::hlg, true, 10})
    ->UseRealTime()->Unit(benchmark::kMillisecond);
KOLVEX_BENCH_CASES(BM_MeasureDownscaled);

}  // namespace

BENCHMARK_MAIN();
