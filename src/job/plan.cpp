// SPDX-License-Identifier: GPL-3.0-or-later
// Gain planning: from the first pass's measurements to a smooth gain and
// levels over time. Gains stay natural logarithms until the plan is evaluated.
#include "job/plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <fmt/printf.h>

#include "job/tone.h"

namespace kolvex {

namespace {

using V3 = std::array<double, 3>;

struct Limits {
    double lo, hi;
};

// The scene matters only for the normal look.
Limits exposureLimits(Look look, Scene scene) {
    if (look != Look::normal) return {-1.3862943611198906, 2.0794415416798357};  // ln 0.25 … ln 8
    if (scene == Scene::snow) return {-0.2231435513142097, 0.8329091229351039};  // ln 0.8 … ln 2.3
    return {-0.35667494393873245, 0.6931471805599453};                           // ln 0.7 … ln 2
}

// Needs at least one value. An even count takes the upper middle: 1, 2, 3, 4 gives 3.
double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each value becomes the weighted mean of its neighbours within 3 s, the
// weight falling linearly from 1 at the same time to 1/7 at 3 s.
std::vector<V3> smooth(const std::vector<double>& t, const std::vector<V3>& x) {
    const std::size_t n = t.size();
    std::vector<V3> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        V3 sum{0, 0, 0};
        double weights = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const double dt = std::abs(t[j] - t[i]);
            if (dt > 3.0) continue;
            // At 1.75 s the weight is one half. The sample itself weighs 1, so the sum is never
            // zero.
            const double w = 1 - dt / 3.5;
            for (int c = 0; c < 3; ++c) sum[c] += w * x[j][c];
            weights += w;
        }
        for (int c = 0; c < 3; ++c) out[i][c] = sum[c] / weights;
    }
    return out;
}

// The three vectors share one index per measurement.
struct Series {
    std::vector<double> t;
    std::vector<V3> gain;    // smoothed log gain
    std::vector<V3> levels;  // smoothed black, white, S-curve amount
};

// Needs ascending times and at least one entry. The search leaves f at the last entry not after t,
// or at 0 when t precedes them all; outside the series the end values hold.
FrameGrade evaluate(const Series& s, double t) {
    const int n = int(s.t.size());
    int f = 0, lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int m = (lo + hi) / 2;
        if (t >= s.t[m]) {
            f = m;
            lo = m + 1;
        } else {
            hi = m - 1;
        }
    }
    V3 g = s.gain[f], lv = s.levels[f];
    // Here t lies strictly between two entries, so the divisor is positive even when times repeat.
    // Halfway between log gains 0 and 0.4 gives exp(0.2), about 1.22.
    if (f + 1 < n && t > s.t[f]) {
        const double u = (t - s.t[f]) / (s.t[f + 1] - s.t[f]);
        for (int c = 0; c < 3; ++c) {
            g[c] = s.gain[f][c] * (1 - u) + s.gain[f + 1][c] * u;
            lv[c] = s.levels[f][c] * (1 - u) + s.levels[f + 1][c] * u;
        }
    }
    FrameGrade out;
    for (int c = 0; c < 3; ++c) {
        out.gain[c] = float(std::exp(g[c]));
        out.levels[c] = float(lv[c]);
    }
    return out;
}

}  // namespace

GainPlan planGains(const std::vector<Meas>& series, Look look, Scene scene, bool quiet) {
    const std::size_t n = series.size();
    // medianOf cannot take an empty series.
    if (n == 0) return [](double) { return FrameGrade{}; };

    V3 medianWb;
    for (int c = 0; c < 3; ++c) {
        std::vector<double> v;
        for (const Meas& m : series) v.push_back(m.wb[c]);
        // Holds each channel's clip-wide balance between ln 0.6 and ln 1.7.
        medianWb[c] = std::min(std::max(medianOf(std::move(v)), -0.5108256237659907), 0.5306282510621704);
    }
    std::vector<double> exs;
    for (const Meas& m : series) exs.push_back(m.ex);
    const double medianEx = medianOf(std::move(exs));
    const Limits limits = exposureLimits(look, scene);

    auto s = std::make_shared<Series>();
    std::vector<V3> raw(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Meas& m = series[i];
        double e = m.ex;
        // Keeps a frame within half a stop below and 0.8 stop above the clip's median. The
        // absolute limits come last and so win: with median 0.3, an exposure of 1.0 becomes 0.85,
        // then 0.69 for a normal everyday clip.
        e = std::max(e, medianEx - 0.34657359027997264);
        e = std::min(e, medianEx + 0.5545177444479562);
        e = std::max(e, limits.lo);
        e = std::min(e, limits.hi);
        // Only 30% of a frame's departure from the median balance survives: 0.5 against a median
        // of 0.1 gives 0.22.
        for (int c = 0; c < 3; ++c) raw[i][c] = (m.wb[c] - medianWb[c]) * 0.3 + medianWb[c] + e;
        s->t.push_back(m.t);
    }
    s->gain = smooth(s->t, raw);

    const bool snow = scene == Scene::snow;
    std::vector<V3> levels(n);
    for (std::size_t i = 0; i < n; ++i) {
        const V3& g = s->gain[i];
        // Levels are derived from the smoothed gain, the one actually applied, so this must follow
        // the first smoothing.
        const double lumGain = std::exp(0.2126 * g[0] + 0.7152 * g[1] + 0.0722 * g[2]);
        const double dB = displayOf(look, lumGain * series[i].black);
        const double dW = displayOf(look, lumGain * series[i].white);
        // Display black up to 0.035 is left alone; 0.1 gives about 0.047, and the cap of 0.07 is
        // reached near 0.13.
        const double b = (dB - 0.035) / 0.965;
        const double black = b >= 0 ? std::min(0.07, 0.7 * b) : 0.0;
        double white = 1.0;
        if (dW < (snow ? 0.8 : 0.86)) {
            // Moves white 70% of the way to 0.94. The white level is solved so that (dW - black) /
            // (white - black) equals d: dW 0.7 with black 0 gives d 0.868 and white 0.806.
            const double d = std::min(0.94, dW + 0.7 * (0.94 - dW));
            white = black + (dW - black) / d;
        }
        // The S-curve grows as the display range falls below 0.78: black 0.1 and white 0.7 give
        // 0.216, halved for snow.
        const double r = (dB - dW + 0.78) * 1.2;
        const double amount = (r <= 0 ? 0.0 : std::min(0.5, r)) * (snow ? 0.5 : 1.0);
        levels[i] = {black, white, amount};
    }
    // Smoothing again spreads out the jump in white where dW crosses its threshold.
    s->levels = smooth(s->t, levels);

    if (!quiet && std::getenv("KOLVEX_DEBUG")) {
        // A step of 0 would never end the loop, hence the separate case for short series.
        const std::size_t step = n < 9 ? 1 : n / 8;
        for (std::size_t i = 0; i < n; i += step) {
            const Meas& m = series[i];
            const V3& g = s->gain[i];
            const V3& v = s->levels[i];
            fmt::fprintf(stderr, "t %.1f  wb %.2f %.2f %.2f  ex %.2f  -> gain %.2f %.2f %.2f  levels %.3f %.3f %.2f\n",
                        m.t, std::exp(m.wb[0]), std::exp(m.wb[1]), std::exp(m.wb[2]), std::exp(m.ex),
                        std::exp(g[0]), std::exp(g[1]), std::exp(g[2]), v[0], v[1], v[2]);
        }
        std::fflush(stderr);
    }

    // Copies of the plan share one series, kept alive by the captured pointer and only read from
    // now on.
    return [s](double t) { return evaluate(*s, t); };
}

}  // namespace kolvex
