// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job/measure.h"
#include "job/plan.h"

namespace kolvex {
namespace {

Meas meas(double t, std::array<double, 3> wb, double ex, double black = 0, double white = 1) {
    return Meas{t, wb, ex, black, white};
}

void expectGain(const FrameGrade& g, std::array<double, 3> want, double tol = 1e-6) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.gain[c], want[c], tol) << "channel " << c;
}

void expectLevels(const FrameGrade& g, std::array<double, 3> want, double tol = 1e-5) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g.levels[c], want[c], tol) << "level " << c;
}

TEST(Plan, EmptySeriesIsNeutral) {
    const GainPlan plan = planGains({}, Look::slog3, Scene::everyday);
    for (double t : {-1.0, 0.0, 12.5, 1e6}) {
        const FrameGrade g = plan(t);
        EXPECT_EQ(g.gain, (Vec3f{1, 1, 1}));
        EXPECT_EQ(g.levels, (Vec3f{0, 1, 0}));
    }
}

TEST(Plan, OneMeasurementHoldsForEveryTime) {
    const GainPlan plan = planGains({meas(2, {0.1, 0, -0.1}, 0.2)}, Look::slog3cine, Scene::everyday);
    for (double t : {0.0, 2.0, 50.0}) expectGain(plan(t), {std::exp(0.3), std::exp(0.2), std::exp(0.1)});
}

TEST(Plan, ExposureLimitsByLookAndScene) {
    struct Case {
        Look look;
        Scene scene;
        double ex, gain;
    };
    const Case cases[] = {
        {Look::normal, Scene::everyday, 3.0, 2.0},    // ln 2
        {Look::normal, Scene::everyday, -3.0, 0.7},   // ln 0.7
        {Look::normal, Scene::snow, 3.0, 2.3},        // ln 2.3
        {Look::normal, Scene::snow, -3.0, 0.8},       // ln 0.8
        {Look::slog3, Scene::everyday, 3.0, 8.0},     // ln 8
        {Look::hlg, Scene::snow, -3.0, 0.25},         // ln 0.25
        {Look::slog2, Scene::everyday, 1.0, std::exp(1.0)},
    };
    for (const Case& c : cases)
        expectGain(planGains({meas(0, {0, 0, 0}, c.ex)}, c.look, c.scene)(0), {c.gain, c.gain, c.gain}, 1e-5);
    // The exposure multiplier scales the white-balance multiplier.
    expectGain(planGains({meas(0, {0.1, 0, 0}, 3.0)}, Look::normal, Scene::everyday)(0), {2 * std::exp(0.1), 2, 2},
               1e-5);
}

TEST(Plan, WhiteBalanceMedianLimitAndFrameShare) {
    // Median 0.7 in red is limited to ln 1.7; the frame with 0.9 adds 30 % of its distance.
    const GainPlan plan = planGains({meas(0, {0.7, 0, 0}, 0), meas(10, {0.7, 0, 0}, 0), meas(20, {0.9, 0, 0}, 0)},
                                    Look::slog3, Scene::everyday);
    EXPECT_NEAR(std::log(plan(20).gain[0]), 0.64144, 1e-5);
    EXPECT_NEAR(std::log(plan(0).gain[0]), 0.5306282510621704 + 0.3 * (0.7 - 0.5306282510621704), 1e-6);
}

TEST(Plan, ExposureBandAroundTheMedian) {
    // Median 1.0: a frame may go half a stop below and 0.8 of a stop above it.
    const GainPlan plan = planGains(
        {meas(0, {0, 0, 0}, -1.0), meas(10, {0, 0, 0}, 1.0), meas(20, {0, 0, 0}, 1.0), meas(30, {0, 0, 0}, 2.0)},
        Look::slog3, Scene::everyday);
    EXPECT_NEAR(std::log(plan(0).gain[1]), 1.0 - 0.5 * std::log(2.0), 1e-6);
    EXPECT_NEAR(std::log(plan(30).gain[1]), 1.0 + 0.8 * std::log(2.0), 1e-6);
}

TEST(Plan, FarApartMeasurementsBlendGeometrically) {
    const Meas a = meas(0, {0.2, 0, -0.2}, 0.3, 0.001, 2.0);
    const Meas b = meas(10, {-0.1, 0.1, 0}, 0.6, 0.05, 0.3);
    const GainPlan pair = planGains({a, b}, Look::slog3, Scene::everyday);
    // Not smoothed into each other: each end is what that frame gives in this series.
    const double w[3] = {0.2, 0.1, 0};  // upper of the two middle values
    const double e = 0.6;
    expectGain(pair(0), {std::exp((0.2 - w[0]) * 0.3 + w[0] + 0.3), std::exp((0 - w[1]) * 0.3 + w[1] + 0.3),
                         std::exp((-0.2 - w[2]) * 0.3 + w[2] + 0.3)});
    expectGain(pair(10), {std::exp((-0.1 - w[0]) * 0.3 + w[0] + e), std::exp(0.1 + e), std::exp(e)});
    const FrameGrade g0 = pair(0), g10 = pair(10), g5 = pair(5);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(g5.gain[c], std::sqrt(g0.gain[c] * g10.gain[c]), 1e-5);
        EXPECT_NEAR(g5.levels[c], (g0.levels[c] + g10.levels[c]) / 2, 1e-6);
    }
    EXPECT_NE(g0.levels, g10.levels);
    // Held before the first and after the last measurement.
    EXPECT_EQ(pair(-3).gain, g0.gain);
    EXPECT_EQ(pair(-3).levels, g0.levels);
    EXPECT_EQ(pair(99).gain, g10.gain);
    EXPECT_EQ(pair(99).levels, g10.levels);
}

TEST(Plan, SmoothingWeightsFallWithDistance) {
    const GainPlan plan = planGains(
        {meas(0, {0, 0, 0}, 0), meas(1, {0, 0, 0}, 0.3), meas(2, {0, 0, 0}, 0.6), meas(5.5, {0, 0, 0}, 0.3)},
        Look::slog3, Scene::everyday);
    const double w1 = 1 - 1 / 3.5, w2 = 1 - 2 / 3.5;
    // At 0 the measurement at 5.5 s is out of reach; at 2 it is 3.5 s away, out of reach too.
    EXPECT_NEAR(std::log(plan(0).gain[0]), (w1 * 0.3 + w2 * 0.6) / (1 + w1 + w2), 1e-6);
    EXPECT_NEAR(std::log(plan(2).gain[0]), (w2 * 0 + w1 * 0.3 + 0.6) / (1 + w1 + w2), 1e-6);
}

TEST(Plan, LevelsOfNeutralAndFlatPictures) {
    // Normal video, black 0 and white 1 at gain 1: neutral levels.
    expectLevels(planGains({meas(0, {0, 0, 0}, 0, 0, 1)}, Look::normal, Scene::everyday)(0), {0, 1, 0}, 0);

    // A flat log picture whose black shows at 0.2 and white at 0.7 on the display.
    struct Case {
        Scene scene;
        double amount;
    };
    for (const Case c : {Case{Scene::everyday, 0.336}, Case{Scene::snow, 0.168}}) {
        const auto m = meas(0, {0, 0, 0}, 0, lightFor(Look::slog3, 0.2), lightFor(Look::slog3, 0.7));
        expectLevels(planGains({m}, Look::slog3, c.scene)(0), {0.07, 0.79581, c.amount});
    }
}

TEST(Plan, DebugLinesWhenTheVariableIsPresent) {
    std::vector<Meas> series;
    for (int i = 0; i < 17; ++i) series.push_back(meas(0.5 * i, {std::log(1.1), 0, std::log(0.9)}, std::log(1.5)));

    unsetenv("KOLVEX_DEBUG");
    testing::internal::CaptureStderr();
    planGains(series, Look::normal, Scene::everyday);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    setenv("KOLVEX_DEBUG", "", 1);  // presence alone counts
    testing::internal::CaptureStderr();
    planGains(series, Look::normal, Scene::everyday);
    const std::string out = testing::internal::GetCapturedStderr();
    unsetenv("KOLVEX_DEBUG");
    std::string want;
    for (int t = 0; t <= 8; ++t)  // every second measurement: 17 / 8 = 2
        want += "t " + std::to_string(t) +
                ".0  wb 1.10 1.00 0.90  ex 1.50  -> gain 1.65 1.50 1.35  levels 0.000 1.000 0.00\n";
    EXPECT_EQ(out, want);

    // Fewer than nine measurements: one line each.
    setenv("KOLVEX_DEBUG", "1", 1);
    testing::internal::CaptureStderr();
    planGains({meas(0.25, {0, 0, 0}, 0), meas(3.75, {0, 0, 0}, 0)}, Look::normal, Scene::everyday);
    const std::string two = testing::internal::GetCapturedStderr();
    unsetenv("KOLVEX_DEBUG");
    EXPECT_EQ(two,
              "t 0.2  wb 1.00 1.00 1.00  ex 1.00  -> gain 1.00 1.00 1.00  levels 0.000 1.000 0.00\n"
              "t 3.8  wb 1.00 1.00 1.00  ex 1.00  -> gain 1.00 1.00 1.00  levels 0.000 1.000 0.00\n");
}

}  // namespace
}  // namespace kolvex
