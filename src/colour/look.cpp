// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/look.h"

#include <cmath>

#include "colour/table.h"
#include "colour/transfer.h"

namespace kolvex {

namespace {

// Camera gamuts to XYZ (D65).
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
    hlg,       // HLG's inverse OETF on the legal signal, over the scene light of reference white
    pq,        // PQ's EOTF on the legal signal, HDR reference white as 1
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
    case CurveKind::hlg: return transfer::hlgSceneLight(legal(x)) / k[0];
    case CurveKind::pq: return transfer::pqLight(legal(x)) / transfer::hdrReferenceWhite;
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
constexpr Curve hlg = {CurveKind::hlg, {0.26496256}};  // the scene light of HLG's 75 % reference white
constexpr Curve pq = {CurveKind::pq, {}};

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
    {Look::normal, "normal", "Normal video (most clips, nothing to change)", "tested", "normal colours", ships | tested, gamma24, identity3},
    {Look::slog3cine, "slog3cine", "Sony S-Log3 (most common Sony log)", sonyNote, "Sony S-Log3, a grey \"log\" look", log | ships, sLog3, gamutToBt709(sGamut3Cine)},
    {Look::slog3, "slog3", "Sony S-Log3, older colour setting (S-Gamut3)", sonyNote, "Sony S-Log3, a grey \"log\" look", log | ships, sLog3, gamutToBt709(sGamut3)},
    {Look::slog2, "slog2", "Sony S-Log2 (older Sony cameras)", makerNote, "Sony S-Log2, a grey \"log\" look", log | ships, sLog2, gamutToBt709(sGamut3)},
    {Look::appleLog, "appleLog", "iPhone Apple Log (15 Pro and newer)", makerNote, "iPhone Apple Log, a grey \"log\" look", log | ships, appleLog, bt2020ToBt709},
    {Look::vlog, "vlog", "Panasonic V-Log", makerNote, "Panasonic V-Log, a grey \"log\" look", log | ships, vLog, gamutToBt709(vGamut)},
    {Look::flog, "flog", "Fujifilm F-Log", makerNote, "Fujifilm F-Log, a grey \"log\" look", log | ships, fLog, bt2020ToBt709},
    {Look::flog2, "flog2", "Fujifilm F-Log2", makerNote, "Fujifilm F-Log2, a grey \"log\" look", log | ships, fLog2, bt2020ToBt709},
    {Look::nlog, "nlog", "Nikon N-Log", makerNote, "Nikon N-Log, a grey \"log\" look", log | ships, nLog, bt2020ToBt709},
    {Look::clog3, "clog3", "Canon C-Log3", approximateNote, "Canon C-Log3, a grey \"log\" look", log, cLog3, bt2020ToBt709},
    {Look::dlog, "dlog", "DJI drone D-Log", approximateNote, "DJI drone D-Log, a grey \"log\" look", log, dLog, bt2020ToBt709},
    {Look::hlg, "hlg", "HDR video (HLG, e.g. iPhone)", hlgNote, "HDR", log | hdr | tested, hlg, bt2020ToBt709},
    {Look::pq, "pq", "HDR video (PQ / HDR10)", pqNote, "HDR", log | hdr, pq, bt2020ToBt709},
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
