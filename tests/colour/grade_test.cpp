// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/grade.h"
#include "colour/tone.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kolvex {
namespace {

// The curves in single precision (the grade) and double (the planning side)
// agree; negative light is black under both.
TEST(Grade, ToneCurves) {
    const std::pair<float, float> kneeCases[] = {
        {0.f, 0.f}, {0.5f, 0.5f}, {0.75f, 0.75f}, {1.f, 0.90803f}, {2.f, 0.99832f}, {100.f, 1.f}};
    for (auto [x, want] : kneeCases) {
        EXPECT_NEAR(tone::knee(x), want, 1e-5) << "knee " << x;
        EXPECT_NEAR(tone::knee(double(x)), want, 1e-5) << "knee " << x;
    }
    EXPECT_EQ(tone::knee(0.75f), 0.75f);

    const std::pair<float, float> filmicCases[] = {
        {1.f, 2.54f / 3.16f}, {-1.f, 0.f}, {-0.05f, 0.f}, {0.f, 0.f}, {10.f, 1.f}, {1e6f, 1.f}};
    for (auto [x, want] : filmicCases) {
        EXPECT_NEAR(tone::filmic(x), want, 1e-6) << "filmic " << x;
        EXPECT_NEAR(tone::filmic(double(x)), want, 1e-6) << "filmic " << x;
    }
    EXPECT_NEAR(tone::filmic(1.f), 0.80380, 1e-5);
}

TEST(Grade, TableAndDecode) {
    const Grade g(Look::slog3);
    const auto& lut = g.lut();
    ASSERT_EQ(lut.size(), 1024u);
    EXPECT_NEAR(lut[420], 0.18f, 1e-7);
    EXPECT_NEAR(lut[95], 0.f, 1e-9);

    // Whole code values give their entry exactly; out-of-range signals the first or last.
    const std::pair<float, float> cases[] = {
        {0.f, lut[64]},     {0.5f, lut[502]},     {0.25f, lut[283]},    {-0.0731f, lut[0]},
        {-0.2f, lut[0]},    {-50.f, lut[0]},      {959.f / 876.f, lut[1023]},
        {1.2f, lut[1023]},  {1e9f, lut[1023]},    {NAN, lut[0]},
    };
    for (auto [v, want] : cases) EXPECT_EQ(g.dec(v), want) << "v=" << v;

    // Halfway between two entries: their mean.
    const float half = g.dec(438.5f / 876.f);
    EXPECT_NEAR(half, 0.5f * (lut[502] + lut[503]), 1e-6f * std::abs(lut[503]));
    EXPECT_GT(lut[503], lut[502]);

    // The normal look's table is built too although its path never reads it.
    const Grade n(Look::normal);
    EXPECT_EQ(n.lut()[0], 0.f);
    EXPECT_EQ(n.lut()[1023], 1.f);
}

Rgba grey(float v, float a = 1.f) { return {v, v, v, a}; }

TEST(Grade, NormalPixel) {
    const Grade g(Look::normal);
    const GradeParams neutral;
    // Unchanged levels leave knee(s^2.4)^(1/2.4): identity up to the knee.
    EXPECT_NEAR(g.pixel(grey(1.f), neutral, false)[0], 0.96060f, 1e-5);
    EXPECT_NEAR(g.pixel(grey(0.6f), neutral, false)[1], 0.6f, 1e-5);
    EXPECT_EQ(g.pixel(grey(-0.4f), neutral, false)[2], 0.f);
    EXPECT_EQ(g.pixel(grey(0.6f, 0.25f), neutral, false)[3], 0.25f);

    struct Row { float source; Vec3f levels; float want; };
    const Row rows[] = {
        {0.7f, {0.6f, 0.65f, 0.f}, 0.5f},   // divisor never below 0.2
        {0.9f, {0.6f, 0.65f, 0.f}, 1.f},
        {0.5f, {0.6f, 0.65f, 0.f}, 0.f},
        {0.25f, {0.f, 1.f, 0.5f}, 0.203125f},  // S-curve
        {0.75f, {0.f, 1.f, 0.5f}, 0.796875f},
        {0.5f, {0.f, 1.f, 0.5f}, 0.5f},
        {0.6f, {0.1f, 0.9f, 0.f}, 0.625f},
    };
    for (const Row& r : rows) {
        GradeParams p;
        p.levels = r.levels;
        EXPECT_NEAR(g.pixel(grey(r.source), p, false)[0], r.want, 2e-5) << r.source;
    }

    // Gain acts in linear light, per channel.
    GradeParams p;
    p.gain = {2.f, 1.f, 0.f};
    const Rgba out = g.pixel(grey(0.5f), p, false);
    EXPECT_NEAR(out[0], std::pow(2.f * std::pow(0.5f, 2.4f), 1 / 2.4f), 1e-5);
    EXPECT_NEAR(out[1], 0.5f, 1e-5);
    EXPECT_EQ(out[2], 0.f);
}

TEST(Grade, MeasuringMode) {
    const Grade g(Look::slog3cine);
    GradeParams p;
    p.gain = {3.f, 3.f, 3.f};  // ignored when measuring
    // Code 0 decodes below zero; a neutral stays neutral through the matrix.
    const Rgba low = g.pixel(grey(-64.f / 876.f, 0.3f), p, true);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(low[i], -0.0140232f, 2e-5);
    EXPECT_EQ(low[3], 1.f);
    const Rgba high = g.pixel(grey(1.09f, 0.f), p, true);
    EXPECT_GT(high[0], 5.f);
    EXPECT_EQ(high[3], 1.f);
    EXPECT_NEAR(g.pixel(grey((420.f - 64.f) / 876.f), p, true)[1], 0.18f, 1e-4);

    // A log look graded for display: filmic curve, then gamma.
    const Rgba shown = g.pixel(grey((420.f - 64.f) / 876.f, 0.5f), GradeParams{}, false);
    EXPECT_NEAR(shown[0], std::pow(tone::filmic(0.18f), 1 / 2.4f), 1e-4);
    EXPECT_EQ(shown[3], 0.5f);

    const Grade n(Look::normal);
    const Rgba lin = n.pixel({0.5f, -1.f, 2.f, 0.f}, p, true);
    EXPECT_NEAR(lin[0], std::pow(0.5f, 2.4f), 1e-7);
    EXPECT_EQ(lin[1], 0.f);
    EXPECT_NEAR(lin[2], std::pow(2.f, 2.4f), 1e-5);
    EXPECT_EQ(lin[3], 1.f);
}

}  // namespace
}  // namespace kolvex
