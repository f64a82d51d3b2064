// SPDX-License-Identifier: GPL-3.0-or-later
// The scene guess's measure of one frame (snowShareOfFrame) at the size the
// guess decodes (160 × 90), on its slowest path: a pale picture whose whole
// lower part is snow lying on the ground, grainy, so the ground is grown over
// all of it and the texture is looked at too. Twelve of these make a guess.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/scene_guess.h"

namespace {

std::vector<uint8_t> grainySnow(int width, int height) {
    std::vector<uint8_t> rgba(size_t(width) * height * 4, 255);
    uint32_t seed = 12345;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t v = uint8_t(215 + (seed >> 24) % 30);
        rgba[i] = uint8_t(v - 8), rgba[i + 1] = uint8_t(v - 4), rgba[i + 2] = v;
    }
    return rgba;
}

void snowShareOfFrame(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<uint8_t> frame = grainySnow(width, height);
    for (auto _ : state) benchmark::DoNotOptimize(kolvex::snowShareOfFrame(frame.data(), width, height));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(snowShareOfFrame)->Args({160, 90})->Args({90, 160})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
