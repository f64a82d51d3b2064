// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-frame paths against the per-pixel reference, for every look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "colour/grade.h"
#include "colour/parallel.h"

namespace kolvex {
namespace {

// Rows start `misalign` floats past a 64-byte boundary, so both the aligned (streamed)
// and the unaligned store paths run.
struct Frame {
    // The 32 spare floats leave room for the shift to a 64-byte boundary, at most 15 floats, plus
    // the misalignment. With a buffer 16 bytes past a boundary, (64 - 16) % 64 = 48 bytes, so
    // offset is 12 floats before misalign is added.
    Frame(int w, int h, int pad, int misalign = 0)
        : width(w), height(h), stride(4 * w + pad), storage(size_t(stride) * h + 32) {
        const auto address = reinterpret_cast<uintptr_t>(storage.data());
        offset = ((64 - address % 64) % 64) / sizeof(float) + size_t(misalign);
    }
    // A copied buffer may sit differently against the 64-byte boundary, so the copy works out its
    // own offset and takes over the pixels row by row. Padding is not copied, and the copy is
    // built with misalign 0 whatever the source had.
    Frame(const Frame& other) : Frame(other.width, other.height, int(other.stride - 4 * other.width)) {
        for (int y = 0; y < height; ++y) std::copy(other.at(y), other.at(y) + 4 * width, at(y));
    }
    RgbaFloatImage view() { return {width, height, storage.data() + offset, stride}; }
    float* at(int y) { return storage.data() + offset + size_t(y) * stride; }
    const float* at(int y) const { return storage.data() + offset + size_t(y) * stride; }
    float* at(int x, int y) { return at(y) + 4 * x; }
    // Members are initialised in this order: stride has to stand before storage, whose size is
    // computed from it.
    int width, height;
    std::ptrdiff_t stride;
    std::vector<float> storage;
    // Distance in floats from the start of storage to the first pixel; at() adds it to every row.
    size_t offset;
};

// Random signals over and beyond the legal range, then the awkward values.
Frame testFrame(unsigned seed, int width = 53, int height = 31) {
    Frame f(width, height, 12);  // odd widths: vector tails on every row
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> signal(-0.15f, 1.2f), alpha(0.f, 1.f);
    // -64/876 and 959/876 are the signals of 10-bit codes 0 and 1023, the two ends of the decoding
    // table.
    const float edges[] = {-1.f, -64.f / 876.f, -0.01f, 0.f, 1e-8f, 1e-3f, 0.25f, 0.5f, 0.75f, 0.8871f,
                           1.f, 959.f / 876.f, 1.1f, 2.f, 10.f, 0.0731f, 0.3f, 0.9f};
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            float* p = f.at(x, y);
            for (int c = 0; c < 3; ++c) p[c] = signal(rng);
            p[3] = alpha(rng);
        }
    // The first 18 * 18 = 324 pixels take every pairing of edge values in red and green. Blue
    // steps by 7, which shares no factor with 18, so it also visits all of them. Pixel 20 gets
    // edges[2], edges[1] and edges[140 % 18 = 14]. Alpha keeps its random value.
    for (size_t i = 0; i < std::size(edges) * std::size(edges) && int(i) < f.width * f.height; ++i) {
        float* p = f.at(int(i % f.width), int(i / f.width));
        p[0] = edges[i % std::size(edges)];
        p[1] = edges[i / std::size(edges)];
        p[2] = edges[(i * 7) % std::size(edges)];
    }
    return f;
}

// The first set is the neutral default. The third has levels only 0.05 apart, narrower than the
// 0.2 below which the divisor does not fall, and the fourth has gains large enough to drive most
// signals far past white.
std::vector<GradeParams> paramSets() {
    std::vector<GradeParams> sets(4);
    sets[1].gain = {2.5f, 0.6f, 1.3f};
    sets[1].levels = {0.05f, 0.95f, 0.3f};
    sets[2].gain = {0.05f, 0.1f, 0.02f};
    sets[2].levels = {0.6f, 0.65f, 0.5f};
    sets[3].gain = {12.f, 9.f, 20.f};
    sets[3].levels = {-0.1f, 1.2f, 1.f};
    return sets;
}

TEST(FastPath, RenderMatchesReferenceForEveryLook) {
    float worstDisplay = 0, worstMeasure = 0;
    for (Look look : allLooks) {
        for (auto [w, h] : {std::pair{53, 31}, std::pair{1251, 2}}) {  // one and several chunks per row
            const Grade g(look);
            const Frame src = testFrame(unsigned(look) + 1, w, h);
            int variant = 0;
            for (const GradeParams& p : paramSets()) {
                for (bool measure : {false, true}) {
                    // Four floats of padding against the source's twelve give the two images
                    // different strides, so using one stride for both would shift the rows.
                    Frame out(src.width, src.height, 4, ++variant % 2);
                    Frame in = src;
                    g.render(in.view(), out.view(), p, measure);
                    for (int y = 0; y < src.height; ++y)
                        for (int x = 0; x < src.width; ++x) {
                            const float* s = in.at(x, y);
                            const Rgba want = g.pixel({s[0], s[1], s[2], s[3]}, p, measure);
                            const float* got = out.at(x, y);
                            for (int c = 0; c < 3; ++c) {
                                const float diff = std::abs(got[c] - want[c]);
                                if (measure) {
                                    // Relative to the decoded values the matrix mixes: a small
                                    // result may come from cancelling large ones.
                                    float scale = std::max(std::abs(want[c]), 1e-6f);
                                    // The normal look has no matrix mixing to allow for, so its
                                    // error is judged against its own result alone. For a log look
                                    // with a decoded value of 5 in the pixel, a result of 0.01 may
                                    // be off by 2e-5 * 5 = 1e-4.
                                    if (isLog(look))
                                        for (int k = 0; k < 3; ++k) scale = std::max(scale, std::abs(g.dec(s[k])));
                                    // The floor of 1e-6 keeps this division defined when the
                                    // wanted value and the decoded ones are zero.
                                    const float rel = diff / scale;
                                    worstMeasure = std::max(worstMeasure, rel);
                                    ASSERT_LE(rel, 2e-5f) << caseName(look) << " measure at " << x << "," << y
                                                          << " src " << s[c] << " want " << want[c] << " got " << got[c];
                                } else {
                                    worstDisplay = std::max(worstDisplay, diff);
                                    // An absolute bound, about a quarter of a 10-bit step. A NaN
                                    // fails it too, since the comparison is then false.
                                    ASSERT_LT(diff, 1.f / 4096) << caseName(look) << " at " << x << "," << y
                                                                << " src " << s[c] << " want " << want[c];
                                }
                            }
                            ASSERT_EQ(got[3], want[3]);
                        }
                }
            }
        }
    }
    std::printf("largest difference: display %.3g, measuring (relative) %.3g\n", worstDisplay, worstMeasure);
}

TEST(FastPath, RenderInPlaceAndOnOneStripe) {
    const Grade g(Look::hlg);
    const GradeParams p = paramSets()[1];
    // The copy is taken before any rendering, because a is overwritten below and b has to start
    // from the same pixels.
    Frame a = testFrame(99), b = a, ref(a.width, a.height, 0);
    const Executor stripes(4);
    // This has to come before the in-place call, which destroys the source that ref is made from.
    g.render(a.view(), ref.view(), p, false, stripes);
    g.render(a.view(), a.view(), p, false, stripes);  // same image in and out
    g.render(b.view(), b.view(), p, false);            // one stripe
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            for (int c = 0; c < 4; ++c) {
                // Exact equality, unlike the tolerance above: both sides come from the whole-frame
                // path, and neither the stripe count nor writing over the source may change a bit.
                ASSERT_EQ(a.at(x, y)[c], ref.at(x, y)[c]);
                ASSERT_EQ(b.at(x, y)[c], ref.at(x, y)[c]);
            }
}

}  // namespace
}  // namespace kolvex
