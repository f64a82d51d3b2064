#include "colour/look.h"

#include <cmath>

namespace kolvex {

namespace {

// XYZ (D65) to linear Rec. 709.
constexpr Matrix3 xyzTo709 = {{
    {3.2404542, -1.5371385, -0.4985314},
    {-0.969266, 1.8760108, 0.041556},
    {0.0556434, -0.2040259, 1.0572252},
}};

// Camera gamuts to XYZ (D65).
constexpr Matrix3 rec2020 = {{
    {0.636958, 0.1446169, 0.168881},
    {0.2627002, 0.6779981, 0.0593017},
    {0.0, 0.0280727, 1.0609851},
}};
constexpr Matrix3 sGamut3Cine = {{
    {0.5990839208, 0.2489255161, 0.1024464902},
    {0.2150758201, 0.8850685017, -0.1001443219},
    {-0.0320658495, -0.0276583907, 1.148781991},
}};
constexpr Matrix3 sGamut3 = {{
    {0.7064827132, 0.1288010498, 0.1151721641},
    {0.2709796708, 0.7866064112, -0.057586082},
    {-0.0096778454, 0.0046000375, 1.0941355587},
}};
constexpr Matrix3 vGamut = {{
    {0.679644, 0.152211, 0.1186},
    {0.260686, 0.774894, -0.03558},
    {-0.00931, -0.004612, 1.10298},
}};

// Entry (i, j) summed left to right from 0, so results are reproducible to the last bit.
Matrix3 mul(const Matrix3& a, const Matrix3& x) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = ((0.0 + a[i][0] * x[0][j]) + a[i][1] * x[1][j]) + a[i][2] * x[2][j];
    return m;
}

// Legal-range signal: 0 at code 64, 1 at code 940.
double legal(double x) { return (1023.0 * x - 64.0) / 876.0; }

std::string_view beforeParenthesis(std::string_view s) {
    const auto cut = s.find(" (");
    return cut == std::string_view::npos ? s : s.substr(0, cut);
}

}  // namespace

std::string_view rawValue(Look look) {
    switch (look) {
    case Look::normal: return "Normal video (most clips, nothing to change)";
    case Look::slog3cine: return "Sony S-Log3 (most common Sony log)";
    case Look::slog3: return "Sony S-Log3, older colour setting (S-Gamut3)";
    case Look::slog2: return "Sony S-Log2 (older Sony cameras)";
    case Look::appleLog: return "iPhone Apple Log (15 Pro and newer)";
    case Look::vlog: return "Panasonic V-Log";
    case Look::flog: return "Fujifilm F-Log";
    case Look::flog2: return "Fujifilm F-Log2";
    case Look::nlog: return "Nikon N-Log";
    case Look::clog3: return "Canon C-Log3";
    case Look::dlog: return "DJI drone D-Log";
    case Look::hlg: return "HDR video (HLG, e.g. iPhone)";
    case Look::pq: return "HDR video (PQ / HDR10)";
    }
    return {};
}

std::optional<Look> lookFromRawValue(std::string_view text) {
    for (Look look : allLooks)
        if (rawValue(look) == text) return look;
    return std::nullopt;
}

std::string_view caseName(Look look) {
    switch (look) {
    case Look::normal: return "normal";
    case Look::slog3cine: return "slog3cine";
    case Look::slog3: return "slog3";
    case Look::slog2: return "slog2";
    case Look::appleLog: return "appleLog";
    case Look::vlog: return "vlog";
    case Look::flog: return "flog";
    case Look::flog2: return "flog2";
    case Look::nlog: return "nlog";
    case Look::clog3: return "clog3";
    case Look::dlog: return "dlog";
    case Look::hlg: return "hlg";
    case Look::pq: return "pq";
    }
    return {};
}

std::optional<Look> lookFromCaseName(std::string_view name) {
    for (Look look : allLooks)
        if (caseName(look) == name) return look;
    return std::nullopt;
}

std::string_view note(Look look) {
    switch (look) {
    case Look::normal: return "tested";
    case Look::slog3cine:
    case Look::slog3: return "maker's formula; S-Log3 checked on a real Sony clip";
    case Look::slog2:
    case Look::appleLog:
    case Look::vlog:
    case Look::flog:
    case Look::flog2:
    case Look::nlog: return "maker's published formula; not yet tested on one of your clips";
    case Look::clog3:
    case Look::dlog: return "maker's curve; colour space approximated \u2014 test before trusting";
    case Look::hlg:
        return "official HDR formula (ITU-R BT.2100); tested on iPhone 13 Pro and 16 Pro clips";
    case Look::pq: return "official HDR formula (SMPTE ST 2084); not yet tested on a real clip";
    }
    return {};
}

std::string phrase(Look look) {
    switch (look) {
    case Look::normal: return "normal colours";
    case Look::slog3cine:
    case Look::slog3: return "Sony S-Log3, a grey \"log\" look";
    case Look::hlg:
    case Look::pq: return "HDR";
    case Look::slog2:
    case Look::appleLog:
    case Look::vlog:
    case Look::flog:
    case Look::flog2:
    case Look::nlog:
    case Look::clog3:
    case Look::dlog: return std::string(beforeParenthesis(rawValue(look))) + ", a grey \"log\" look";
    }
    return {};
}

bool isLog(Look look) { return look != Look::normal; }

bool ships(Look look) {
    switch (look) {
    case Look::normal:
    case Look::slog3cine:
    case Look::slog3:
    case Look::slog2:
    case Look::appleLog:
    case Look::vlog:
    case Look::flog:
    case Look::flog2:
    case Look::nlog: return true;
    case Look::clog3:
    case Look::dlog:
    case Look::hlg:
    case Look::pq: return false;
    }
    return false;
}

bool isHDR(Look look) { return look == Look::hlg || look == Look::pq; }

bool tested(Look look) { return look == Look::normal || look == Look::hlg; }

double decode(Look look, double x) {
    switch (look) {
    case Look::normal:
        return x <= 0 ? 0.0 : std::pow(x, 2.4);
    case Look::slog3cine:
    case Look::slog3: {
        const double a = 1023.0 * x;
        if (a >= 171.2102946929) return std::pow(10.0, (a - 420.0) / 261.5) * 0.19 - 0.01;
        return (a - 95.0) * 0.01125 / 76.21029469289999;
    }
    case Look::slog2: {
        const double b = legal(x);
        const double e = b >= 0.030001222851889303
                             ? std::pow(10.0, (b - 0.616596 - 0.03) / 0.432699) - 0.037584
                             : (b - 0.030001222851889303) / 5.0;
        return e * 0.9 * 219.0 / 155.0;
    }
    case Look::appleLog:
        if (x >= 0.20855531595464202) return std::exp2((x - 0.69336945) / 0.08550479) - 0.00964052;
        if (x >= 0) return std::sqrt(x / 47.28711236) - 0.05641088;
        return -0.05641088;
    case Look::vlog:
        if (x < 0.181) return (x - 0.125) / 5.6;
        return std::pow(10.0, (x - 0.598206) / 0.241514) - 0.00873;
    case Look::flog:
        if (x < 0.100537775223865) return (x - 0.092864) / 8.735631;
        return std::pow(10.0, (x - 0.790453) / 0.344676) / 0.555556 - 0.017042386366090907;
    case Look::flog2:
        if (x < 0.100686685370811) return (x - 0.092864) / 8.799461;
        return std::pow(10.0, (x - 0.384316) / 0.245281) / 5.555556 - 0.011669219066462474;
    case Look::nlog:
        if (x < 0.4418377321603128) return std::pow(x / 0.635386119257087, 3.0) - 0.0075;
        return std::exp((x - 0.6050830889540567) / 0.1466275659824047) - 0.0005;
    case Look::clog3:
        if (x < 0.097465473)
            return (std::pow(10.0, (0.12783901 - x) / 0.36726845) - 1.0) / -14.98325 * 0.9;
        if (x <= 0.15277891) return (x - 0.12512219) / 1.9754798 * 0.9;
        return (std::pow(10.0, (x - 0.12240537) / 0.36726845) - 1.0) / 14.98325 * 0.9;
    case Look::dlog:
        if (x <= 0.14) return (x - 0.0929) / 6.025;
        return (std::pow(10.0, x * 3.89616 - 2.27752) - 0.0108) / 0.9892;
    case Look::hlg: {
        const double b = legal(x);
        if (b <= 0) return 0.0;
        if (b <= 0.5) return b * b / 3.0 / 0.26496256;
        return (std::exp((b - 0.55991073) / 0.17883277) + 0.28466892) / 12.0 / 0.26496256;
    }
    case Look::pq: {
        const double b = legal(x);
        const double p = std::pow(b <= 0 ? 0.0 : b, 0.012683313515655966);
        double q = p - 0.8359375;
        if (q <= 0) q = 0;
        return std::pow(q / (18.8515625 - 18.6875 * p), 6.277394636015326) * 10000.0 / 203.0;
    }
    }
    return 0.0;
}

Matrix3 matrix(Look look) {
    switch (look) {
    case Look::normal: return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    case Look::slog3cine: return mul(xyzTo709, sGamut3Cine);
    case Look::slog3:
    case Look::slog2: return mul(xyzTo709, sGamut3);
    case Look::vlog: return mul(xyzTo709, vGamut);
    case Look::appleLog:
    case Look::flog:
    case Look::flog2:
    case Look::nlog:
    case Look::clog3:
    case Look::dlog:
    case Look::hlg:
    case Look::pq: return mul(xyzTo709, rec2020);
    }
    return {};
}

}  // namespace kolvex
