// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <span>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "job/measure.h"

namespace kolvex {
namespace {

// Feeds measureLinear flat RGBA pictures whose exposure, white balance, black and white can be
// worked out by hand, and compares the results with those numbers. picture() fills a frame with
// one or two colours, and the percentile test then overwrites single pixels. The first test pins
// the light targets of the looks, on which the exposure values expected further down are built. A
// measurement may be absent, so the tests assert that there is one before they read its fields.
constexpr int kPixels = measureWidth * measureHeight;

// A measured picture: the first `count` pixels get `rgb`, the rest `rest`.
std::vector<float> picture(std::array<float, 3> rgb, int count = kPixels, std::array<float, 3> rest = {0, 0, 0}) {
    std::vector<float> b(4 * kPixels);
    for (int i = 0; i < kPixels; ++i) {
        const auto& c = i < count ? rgb : rest;
        b[4 * i] = c[0];
        b[4 * i + 1] = c[1];
        b[4 * i + 2] = c[2];
        b[4 * i + 3] = 1.f;
    }
    return b;
}

TEST(Targets, FollowTheToneCurveOfTheLook) {
    struct Case {
        double display, normal, log;
    };
    // The rows must stay in the order snow, mid, high, HDR high: the loop over the looks pairs
    // them by index with the four fields of Targets. Light may exceed 1, as display 0.97 comes
    // from 1.066 in normal video and 2.289 in the log looks.
    const Case cases[] = {
        {0.88, 0.735798, 0.749957},  // snow
        {0.42, 0.124680, 0.099347},  // mid
        {0.97, 1.066483, 2.289116},  // high
        {0.90, 0.778094, 0.884650},  // HDR high
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(lightFor(Look::normal, c.display), c.normal, 1e-6) << c.display;
        EXPECT_NEAR(lightFor(Look::slog3, c.display), c.log, 1e-6) << c.display;
    }
    // Every look has its own targets, the filmic curve's unless it is normal video.
    for (const Look look : allLooks) {
        const Targets& t = targets(look);
        const double got[] = {t.snowTarget, t.midTarget, t.highTarget, t.hdrHighTarget};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(got[i], look == Look::normal ? cases[i].normal : cases[i].log, 1e-6)
                << caseName(look) << " " << i;
    }
}

TEST(Measure, BlackFrame) {
    const std::vector<float> black = picture({0, 0, 0});
    const auto m = measureLinear(black, 1.5, Look::normal, Scene::everyday);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->t, 1.5);
    // Zero light has no logarithm, so a floor of 0.0001 stands in for it: 0.6 · ln(0.124680 /
    // 0.0001) = 0.6 · 7.128 ≈ 4.277. The same floor comes back as the white below, while black
    // stays at 0.
    EXPECT_NEAR(m->ex, 4.2770, 1e-4);
    EXPECT_NEAR(m->ex, 0.6 * std::log(targets(Look::normal).midTarget / 0.0001), 1e-12);
    EXPECT_EQ(m->wb, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(m->black, 0);
    EXPECT_EQ(m->white, 0.0001);

    // No pixel here counts as snow, so the snow scene yields no measurement, where the everyday
    // scene still gave one.
    EXPECT_FALSE(measureLinear(black, 0, Look::normal, Scene::snow));
    // A picture of another size is refused, not read past its end.
    EXPECT_THROW(measureLinear(std::span(black).first(4 * 192 * 100), 0, Look::normal, Scene::everyday),
                 std::invalid_argument);
}

TEST(Measure, UniformGreys) {
    auto m = measureLinear(picture({0.5f, 0.5f, 0.5f}), 0, Look::normal, Scene::everyday);
    ASSERT_TRUE(m);
    // 0.5 lies above the mid target 0.1247 but below the high target 1.0665, so the picture is
    // neither brightened nor darkened.
    EXPECT_EQ(m->ex, 0);
    EXPECT_NEAR(m->wb[0], 0, 1e-12);
    EXPECT_NEAR(m->wb[1], 0, 1e-12);
    EXPECT_NEAR(m->wb[2], 0, 1e-12);
    EXPECT_NEAR(m->black, 0.5, 1e-12);
    EXPECT_NEAR(m->white, 0.5, 1e-12);

    // Too bright for a log look: darkened fully to the HDR highlight target.
    m = measureLinear(picture({3.f, 3.f, 3.f}), 0, Look::slog3cine, Scene::everyday);
    ASSERT_TRUE(m);
    // ln(0.884650 / 3) ≈ −1.2212, without the factor 0.6 that brightening the black frame had.
    EXPECT_NEAR(m->ex, -1.22118, 1e-5);
}

TEST(Measure, BluishSnowBecomesNeutralAtTheSnowLevel) {
    struct Case {
        Look look;
        double ex;
    };
    // Luminance is 0.2126 · 0.6 + 0.7152 · 0.7 + 0.0722 · 0.9 = 0.69318. Each balance value is
    // ln(luminance / channel), red ln(0.69318 / 0.6) = 0.14436, and the same for both looks.
    // Exposure then lifts that luminance to the look's snow target: ln(0.735798 / 0.69318) =
    // 0.05967 for normal.
    for (const Case c : {Case{Look::normal, 0.05967}, Case{Look::slog3, 0.07873}}) {
        const auto m = measureLinear(picture({0.6f, 0.7f, 0.9f}), 0, c.look, Scene::snow);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->wb[0], 0.14436, 1e-5);
        EXPECT_NEAR(m->wb[1], -0.00979, 1e-5);
        EXPECT_NEAR(m->wb[2], -0.26111, 1e-5);
        EXPECT_NEAR(m->ex, c.ex, 1e-5);
    }
}

TEST(Measure, CandidateCountBoundaries) {
    // Everyday white balance needs 151 near-neutral pixels, snow 201 snow-like ones.
    struct Case {
        Scene scene;
        std::array<float, 3> rgb;
        int count;
        bool measured;
    };
    const Case cases[] = {
        {Scene::everyday, {0.45f, 0.5f, 0.55f}, 150, false},
        {Scene::everyday, {0.45f, 0.5f, 0.55f}, 151, true},
        {Scene::snow, {0.6f, 0.7f, 0.9f}, 200, false},
        {Scene::snow, {0.6f, 0.7f, 0.9f}, 201, true},
    };
    for (const Case& c : cases) {
        const auto m = measureLinear(picture(c.rgb, c.count), 0, Look::slog3, c.scene);
        const double l = 0.2126 * double(c.rgb[0]) + 0.7152 * double(c.rgb[1]) + 0.0722 * double(c.rgb[2]);
        const double wbRed = c.measured ? std::log(l / double(c.rgb[0])) : 0.0;
        // Too few candidates mean different things: snow gives no measurement, everyday gives one
        // with a white balance of zero.
        if (c.scene == Scene::snow && !c.measured) {
            EXPECT_FALSE(m) << c.count;
            continue;
        }
        ASSERT_TRUE(m) << c.count;
        EXPECT_NEAR(m->wb[0], wbRed, 1e-6) << c.count;
        // Keeps the measured rows from passing with a balance near zero; the everyday colour gives
        // ln(0.49298 / 0.45) ≈ 0.091.
        if (c.measured) {
            EXPECT_GT(m->wb[0], 0.05);
        }
    }
}

TEST(Measure, WhiteBalanceStrengthAndLimitByLook) {
    // The brightest near-neutral quarter is strongly blue: blue wants ln(L/B) ≈ −0.3248.
    struct Case {
        Look look;
        double blue;
    };
    // Normal video takes half of the wanted correction. The log looks take it whole but stop at
    // 0.3001, which is ln 1.35, so −0.3248 is cut there. The bluish pixels fill half the frame, so
    // the brightest quarter holds none of the dark grey.
    for (const Case c : {Case{Look::normal, 0.5 * -0.32478}, Case{Look::slog3cine, -0.30010459245033816},
                         Case{Look::hlg, -0.30010459245033816}}) {
        const auto m =
            measureLinear(picture({0.631f, 0.631f, 0.9f}, kPixels / 2, {0.2f, 0.2f, 0.2f}), 0, c.look, Scene::everyday);
        ASSERT_TRUE(m);
        EXPECT_NEAR(m->wb[2], c.blue, 1e-4) << caseName(c.look);
        EXPECT_GT(m->wb[0], 0);
    }
}

TEST(Measure, PercentilesOfLuminance) {
    // 1 % darkest at 0.01, the top 0.5 % at 2.0, 0.1 between: black and white
    // read the 1st and 99.5th percentiles, not the extremes.
    std::vector<float> b = picture({0.1f, 0.1f, 0.1f});
    auto set = [&](int i, float v) { b[4 * i] = b[4 * i + 1] = b[4 * i + 2] = v; };
    for (int i = 0; i < 207; ++i) set(i, 0.01f);  // indices 0…206 of the sorted list
    set(207, 0.02f);
    // With 20 736 pixels the 99.5th percentile falls on index 20 632, the first 2.0, and the 1st
    // on index 207, the lone 0.02. The single values 0.02 and 1.5 beside the blocks expose a read
    // that is one index off.
    for (int i = kPixels - 104; i < kPixels; ++i) set(i, 2.f);  // sorted indices 20 632…
    set(kPixels - 105, 1.5f);
    const auto m = measureLinear(b, 0, Look::slog3, Scene::everyday);
    ASSERT_TRUE(m);
    EXPECT_NEAR(m->black, 0.02, 1e-7);
    EXPECT_NEAR(m->white, 2.0, 1e-7);
}

}  // namespace
}  // namespace kolvex
