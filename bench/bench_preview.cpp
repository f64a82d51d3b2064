// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview: the first one of a clip (keyframes read, measured,
// planned, graded) and a change of look or scene (no decoding).
// Usage: bench_preview CLIP…
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job/preview.h"

namespace {

std::vector<std::string> clips;

void firstPreview(benchmark::State& state, const std::string& clip) {
    for (auto _ : state) {
        const kolvex::ClipPreview preview(clip);
        benchmark::DoNotOptimize(preview.pictures(kolvex::Look::normal, kolvex::Scene::everyday));
    }
}

// Alternates look and scene, as a user choosing in the row does.
void regrade(benchmark::State& state, const std::string& clip) {
    const kolvex::ClipPreview preview(clip);
    int i = 0;
    for (auto _ : state) {
        const bool odd = ++i % 2;
        benchmark::DoNotOptimize(preview.pictures(odd ? kolvex::Look::slog3cine : kolvex::Look::normal,
                                                  odd ? kolvex::Scene::snow : kolvex::Scene::everyday));
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) clips.emplace_back(argv[i]);
    if (clips.empty()) {
        std::fprintf(stderr, "usage: bench_preview CLIP...\n");
        return 2;
    }
    for (const std::string& clip : clips) {
        const std::string name = clip.substr(clip.rfind('/') + 1);
        benchmark::RegisterBenchmark(("FirstPreview/" + name).c_str(), firstPreview, clip)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Regrade/" + name).c_str(), regrade, clip)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
