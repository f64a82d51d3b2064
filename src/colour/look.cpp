// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/look.h"

#include <cmath>

#include "colour/table.h"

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
constexpr Matrix3 identity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Camera gamut to linear Rec. 709. Entry (i, j) summed left to right from 0, in
// IEEE double at compile time, so the result is the same to the last bit everywhere.
constexpr Matrix3 to709(const Matrix3& x) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = ((0.0 + xyzTo709[i][0] * x[0][j]) + xyzTo709[i][1] * x[1][j]) +
                      xyzTo709[i][2] * x[2][j];
    return m;
}

// The shapes of the log-to-linear curves. The constants k of each row mean what
// the formula of its kind (in evaluate below) says; x is the normalised code value
// (code / 1023), legal(x) the legal-range signal (0 at code 64, 1 at code 940).
enum class CurveKind {
    gamma,     // a plain power law
    sLog3,     // on 10-bit code values, power of 10 above a linear toe
    sLog2,     // on the legal signal, power of 10 above a linear toe, then scaled
    appleLog,  // power of 2 above a square-root toe
    logToe,    // power of 10 above a linear toe (V-Log, F-Log, F-Log2)
    nLog,      // exponential above a cubic toe
    cLog3,     // powers of 10 on both sides of a linear middle
    dLog,      // power of 10 of an affine signal above a linear toe
    hlg,       // ITU-R BT.2100 HLG inverse OETF, on the legal signal
    pq,        // SMPTE ST 2084 EOTF on the legal signal, 203 cd/m² as 1
};

struct Curve {
    CurveKind kind;
    std::array<double, 9> k;
};

// Legal-range signal: 0 at code 64, 1 at code 940.
double legal(double x) { return (1023.0 * x - 64.0) / 876.0; }

// The one curve evaluator. Each formula is written in the order the makers'
// papers give it; the order of the operations is part of the result's bits.
double evaluate(const Curve& c, double x) {
    const auto& k = c.k;
    switch (c.kind) {
    case CurveKind::gamma:
        return x <= 0 ? 0.0 : std::pow(x, k[0]);
    case CurveKind::sLog3: {
        const double a = 1023.0 * x;
        if (a >= k[0]) return std::pow(10.0, (a - k[1]) / k[2]) * k[3] - k[4];
        return (a - k[5]) * k[6] / k[7];
    }
    case CurveKind::sLog2: {
        const double b = legal(x);
        const double e = b >= k[0] ? std::pow(10.0, (b - k[1] - k[2]) / k[3]) - k[4] : (b - k[0]) / k[5];
        return e * k[6] * k[7] / k[8];
    }
    case CurveKind::appleLog:
        if (x >= k[0]) return std::exp2((x - k[1]) / k[2]) - k[3];
        if (x >= 0) return std::sqrt(x / k[4]) - k[5];
        return -k[5];
    case CurveKind::logToe:
        if (x < k[0]) return (x - k[1]) / k[2];
        return std::pow(10.0, (x - k[3]) / k[4]) / k[5] - k[6];
    case CurveKind::nLog:
        if (x < k[0]) return std::pow(x / k[1], 3.0) - k[2];
        return std::exp((x - k[3]) / k[4]) - k[5];
    case CurveKind::cLog3:
        if (x < k[0]) return (std::pow(10.0, (k[1] - x) / k[2]) - 1.0) / -k[3] * k[4];
        if (x <= k[5]) return (x - k[6]) / k[7] * k[4];
        return (std::pow(10.0, (x - k[8]) / k[2]) - 1.0) / k[3] * k[4];
    case CurveKind::dLog:
        if (x <= k[0]) return (x - k[1]) / k[2];
        return (std::pow(10.0, x * k[3] - k[4]) - k[5]) / k[6];
    case CurveKind::hlg: {
        const double b = legal(x);
        if (b <= 0) return 0.0;
        if (b <= 0.5) return b * b / 3.0 / k[0];
        return (std::exp((b - k[1]) / k[2]) + k[3]) / 12.0 / k[0];
    }
    case CurveKind::pq: {
        const double b = legal(x);
        const double p = std::pow(b <= 0 ? 0.0 : b, k[0]);
        double q = p - k[1];
        if (q <= 0) q = 0;
        return std::pow(q / (k[2] - k[3] * p), k[4]) * k[5] / k[6];
    }
    }
    return 0.0;
}

// The makers' curves (the meaning of k is the formula of the kind in evaluate).
constexpr Curve gamma24 = {CurveKind::gamma, {2.4}};
constexpr Curve sLog3 = {CurveKind::sLog3, {171.2102946929, 420.0, 261.5, 0.19, 0.01, 95.0, 0.01125, 76.21029469289999}};
constexpr Curve sLog2 = {CurveKind::sLog2, {0.030001222851889303, 0.616596, 0.03, 0.432699, 0.037584, 5.0, 0.9, 219.0, 155.0}};
constexpr Curve appleLog = {CurveKind::appleLog, {0.20855531595464202, 0.69336945, 0.08550479, 0.00964052, 47.28711236, 0.05641088}};
constexpr Curve vLog = {CurveKind::logToe, {0.181, 0.125, 5.6, 0.598206, 0.241514, 1.0, 0.00873}};
constexpr Curve fLog = {CurveKind::logToe, {0.100537775223865, 0.092864, 8.735631, 0.790453, 0.344676, 0.555556, 0.017042386366090907}};
constexpr Curve fLog2 = {CurveKind::logToe, {0.100686685370811, 0.092864, 8.799461, 0.384316, 0.245281, 5.555556, 0.011669219066462474}};
constexpr Curve nLog = {CurveKind::nLog, {0.4418377321603128, 0.635386119257087, 0.0075, 0.6050830889540567, 0.1466275659824047, 0.0005}};
constexpr Curve cLog3 = {CurveKind::cLog3, {0.097465473, 0.12783901, 0.36726845, 14.98325, 0.9, 0.15277891, 0.12512219, 1.9754798, 0.12240537}};
constexpr Curve dLog = {CurveKind::dLog, {0.14, 0.0929, 6.025, 3.89616, 2.27752, 0.0108, 0.9892}};
constexpr Curve hlg = {CurveKind::hlg, {0.26496256, 0.55991073, 0.17883277, 0.28466892}};
constexpr Curve pq = {CurveKind::pq, {0.012683313515655966, 0.8359375, 18.8515625, 18.6875, 6.277394636015326, 10000.0, 203.0}};

namespace flag {
constexpr unsigned log = 1, hdr = 2, ships = 4, tested = 8;
}  // namespace flag

struct LookRow {
    Look value;
    std::string_view caseName;  // the command line's name
    std::string_view name;      // the display name, also the id
    std::string_view note;      // where the formula comes from
    std::string_view phrase;    // short name used inside sentences
    unsigned flags;
    Curve curve;
    Matrix3 matrix;  // camera gamut to linear Rec. 709
};

constexpr std::string_view sonyNote = "maker's formula; S-Log3 checked on a real Sony clip";
constexpr std::string_view makerNote = "maker's published formula; not yet tested on one of your clips";
constexpr std::string_view approximateNote = "maker's curve; colour space approximated \u2014 test before trusting";
constexpr std::string_view hlgNote = "official HDR formula (ITU-R BT.2100); tested on iPhone 13 Pro and 16 Pro clips";
constexpr std::string_view pqNote = "official HDR formula (SMPTE ST 2084); not yet tested on a real clip";

using namespace flag;

// One row per look, in the order of allLooks.
constexpr std::array<LookRow, 13> looks = {{
    {Look::normal, "normal", "Normal video (most clips, nothing to change)", "tested", "normal colours", ships | tested, gamma24, identity},
    {Look::slog3cine, "slog3cine", "Sony S-Log3 (most common Sony log)", sonyNote, "Sony S-Log3, a grey \"log\" look", log | ships, sLog3, to709(sGamut3Cine)},
    {Look::slog3, "slog3", "Sony S-Log3, older colour setting (S-Gamut3)", sonyNote, "Sony S-Log3, a grey \"log\" look", log | ships, sLog3, to709(sGamut3)},
    {Look::slog2, "slog2", "Sony S-Log2 (older Sony cameras)", makerNote, "Sony S-Log2, a grey \"log\" look", log | ships, sLog2, to709(sGamut3)},
    {Look::appleLog, "appleLog", "iPhone Apple Log (15 Pro and newer)", makerNote, "iPhone Apple Log, a grey \"log\" look", log | ships, appleLog, to709(rec2020)},
    {Look::vlog, "vlog", "Panasonic V-Log", makerNote, "Panasonic V-Log, a grey \"log\" look", log | ships, vLog, to709(vGamut)},
    {Look::flog, "flog", "Fujifilm F-Log", makerNote, "Fujifilm F-Log, a grey \"log\" look", log | ships, fLog, to709(rec2020)},
    {Look::flog2, "flog2", "Fujifilm F-Log2", makerNote, "Fujifilm F-Log2, a grey \"log\" look", log | ships, fLog2, to709(rec2020)},
    {Look::nlog, "nlog", "Nikon N-Log", makerNote, "Nikon N-Log, a grey \"log\" look", log | ships, nLog, to709(rec2020)},
    {Look::clog3, "clog3", "Canon C-Log3", approximateNote, "Canon C-Log3, a grey \"log\" look", log, cLog3, to709(rec2020)},
    {Look::dlog, "dlog", "DJI drone D-Log", approximateNote, "DJI drone D-Log, a grey \"log\" look", log, dLog, to709(rec2020)},
    {Look::hlg, "hlg", "HDR video (HLG, e.g. iPhone)", hlgNote, "HDR", log | hdr | tested, hlg, to709(rec2020)},
    {Look::pq, "pq", "HDR video (PQ / HDR10)", pqNote, "HDR", log | hdr, pq, to709(rec2020)},
}};

static_assert(inOrder(looks, allLooks));

const LookRow& row(Look look) { return looks[size_t(look)]; }

}  // namespace

std::string_view rawValue(Look look) { return row(look).name; }
std::optional<Look> lookFromRawValue(std::string_view text) { return findRow(looks, &LookRow::name, text); }
std::string_view caseName(Look look) { return row(look).caseName; }
std::optional<Look> lookFromCaseName(std::string_view name) { return findRow(looks, &LookRow::caseName, name); }
std::string_view note(Look look) { return row(look).note; }
std::string phrase(Look look) { return std::string(row(look).phrase); }

bool isLog(Look look) { return row(look).flags & flag::log; }
bool ships(Look look) { return row(look).flags & flag::ships; }
bool isHDR(Look look) { return row(look).flags & flag::hdr; }
bool tested(Look look) { return row(look).flags & flag::tested; }

double decode(Look look, double x) { return evaluate(row(look).curve, x); }
Matrix3 matrix(Look look) { return row(look).matrix; }

}  // namespace kolvex
