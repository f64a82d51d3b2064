// SPDX-License-Identifier: GPL-3.0-or-later
// Frame measurement: what white-balance and exposure correction one frame
// wants, and where its darkest and brightest parts lie, all in linear light.
#include "job/measure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include "job/tone.h"

namespace kolvex {

// Inverts displayOf by bisection, which relies on it rising with light. Sixty halvings shrink the
// interval of 20 to about 2e-17. A display value not reached within the interval ends up near 20.
double lightFor(Look look, double display) {
    double lo = 0, hi = 20;
    for (int i = 0; i < 60; ++i) {
        const double m = (lo + hi) * 0.5;
        if (displayOf(look, m) < display)
            lo = m;
        else
            hi = m;
    }
    return lo;
}

const Targets& targets(Look look) {
    // Built on the first call, once even when threads race for it, since each entry costs four
    // bisections. Rows are indexed by the enumerator's value.
    static const auto table = [] {
        std::array<Targets, allLooks.size()> t{};
        for (Look l : allLooks)
            t[std::size_t(l)] = {lightFor(l, 0.88), lightFor(l, 0.42), lightFor(l, 0.97), lightFor(l, 0.9)};
        return t;
    }();
    return table[std::size_t(look)];
}

std::optional<Meas> measure(const YuvImage& frame, double t, const Grade& grade, Scene scene, const Executor& ex) {
    std::vector<float> rgba(std::size_t(measureWidth) * measureHeight * 4);
    grade.measureDownscaled(frame, rgba.data(), measureWidth, measureHeight, ex);
    return measureLinear(rgba, t, grade.look(), scene);
}

namespace {

struct Sample {
    double l, r, g, b;
};

double luminance(double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }

void sortByLuminance(std::vector<Sample>& v) {
    // Stable, so equal luminances keep their picture order and the sums below add up in the same
    // order on every run.
    std::stable_sort(v.begin(), v.end(), [](const Sample& a, const Sample& b) { return a.l < b.l; });
}

}  // namespace

std::optional<Meas> measureLinear(std::span<const float> rgba, double t, Look look, Scene scene) {
    const std::size_t n = std::size_t(measureWidth) * measureHeight;
    if (rgba.size() != 4 * n) throw std::invalid_argument("a measured picture is 192 × 108 RGBA floats");
    const Targets& target = targets(look);
    std::vector<double> lum(n);
    std::vector<Sample> candidates;
    const bool snow = scene == Scene::snow;
    const double unclipped = look == Look::normal ? 0.99 : 20.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = rgba[4 * i], g = rgba[4 * i + 1], b = rgba[4 * i + 2];
        const double l = luminance(r, g, b);
        lum[i] = l;
        const double hiC = std::max({r, g, b}), loC = std::min({r, g, b});
        // Candidates are nearly grey pixels, which show the tint of the light: (0.5, 0.45, 0.4)
        // has a spread of 0.1 / 0.5 = 0.2 and passes. The luminance test comes first and ensures
        // hiC is above 0 for the division. Outside snow, loC > 0 also keeps the logarithms below
        // finite.
        const bool candidate = snow ? l > 0.005 && (hiC - loC) / hiC <= 0.35
                                    : l > 0.01 && loC > 0 && hiC < unclipped && (hiC - loC) / hiC < 0.3;
        if (candidate) candidates.push_back({l, r, g, b});
    }
    // Ascending, so that a fraction of n used as an index below is a percentile.
    std::sort(lum.begin(), lum.end());

    Meas m;
    m.t = t;
    if (snow) {
        // Too little snow to judge: the frame gives no measurement and readTheLight leaves it out.
        if (candidates.size() < 201) return std::nullopt;
        sortByLuminance(candidates);
        const std::size_t count = candidates.size();
        // A band below the very brightest candidates. With 201 of them it runs from 170 up to 192,
        // so it is never empty.
        const auto first = std::size_t(0.85 * double(count)), last = std::size_t(0.96 * double(count));
        double sr = 0, sg = 0, sb = 0;
        for (std::size_t i = first; i < last; ++i) {
            sr += candidates[i].r;
            sg += candidates[i].g;
            sb += candidates[i].b;
        }
        const double k = double(last - first);
        const double r = sr / k, g = sg / k, b = sb / k;
        const double y = luminance(r, g, b);
        // Corrections are natural logarithms of gains; each brings its channel's mean to the
        // luminance of the band.
        m.wb = {std::log(y / r), std::log(y / g), std::log(y / b)};
        m.ex = std::log(target.snowTarget / std::max(0.0001, y));
    } else {
        const double mid = std::max(0.0001, lum[n / 2]);
        const double hi = std::max(0.0001, lum[std::size_t(0.98 * double(n))]);
        // The median can ask only for brightening, and for 0.6 of the full step.
        const double eMid = std::max(0.0, 0.6 * std::log(target.midTarget / mid));
        double e = std::log(target.highTarget / hi);
        if (e <= 0) e = 0;
        // The smaller wish wins: with highlights and median both at half their targets, ln 2 =
        // 0.69 is held to 0.6 × 0.69 = 0.42.
        e = std::min(e, eMid);
        if (look == Look::normal) {
            // Normal video is darkened only past 1.25 times the target, and then by half the step:
            // highlights at 2.5 times the target give 0.5 × ln 0.5 = −0.35.
            if (e == 0 && hi > 1.25 * target.highTarget) e = 0.5 * std::log(1.25 * target.highTarget / hi);
        } else if (hi > target.hdrHighTarget) {
            // The logarithm is negative here, so this replaces any brightening with the full step
            // down to the limit.
            e = std::min(std::log(target.hdrHighTarget / hi), e);
        }
        m.ex = e;

        if (candidates.size() >= 151) {
            sortByLuminance(candidates);
            // The brightest quarter of the candidates: of 151, those from index 113 on.
            const std::size_t count = candidates.size(), s = 3 * count / 4;
            std::array<double, 3> sum{0, 0, 0};
            for (std::size_t i = s; i < count; ++i) {
                const Sample& c = candidates[i];
                sum[0] += std::log(c.l / c.r);
                sum[1] += std::log(c.l / c.g);
                sum[2] += std::log(c.l / c.b);
            }
            const bool normal = look == Look::normal;
            const double w = normal ? 0.5 : 1.0;
            // Bounds on the logarithm, equal to gains of at most 1.25 for normal and 1.35
            // otherwise, or their inverses. The weight is applied before the bound.
            const double c = normal ? 0.22314355131420976 : 0.30010459245033816;
            for (int ch = 0; ch < 3; ++ch)
                m.wb[ch] = std::min(std::max(sum[ch] / double(count - s) * w, -c), c);
        }
    }
    m.black = lum[std::size_t(0.01 * double(n))];
    if (m.black <= 0) m.black = 0;
    // Near the top, not the maximum, so a few extreme pixels do not set it; the floor keeps it
    // above zero in a black frame.
    m.white = std::max(lum[std::size_t(0.995 * double(n))], 0.0001);
    return m;
}

}  // namespace kolvex
