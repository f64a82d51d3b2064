// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/look.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "colour/grade.h"

namespace kolvex {
namespace {

// The list of names pins both the order of allLooks and the spelling of each case name. Every look
// also has to survive the way to text and back, by case name and by raw value.
TEST(Look, AllLooksInMenuOrderWithCaseNames) {
    const char* names[] = {"normal", "slog3cine", "slog3", "slog2", "appleLog", "vlog", "flog",
                           "flog2",  "nlog",      "clog3", "dlog",  "hlg",      "pq"};
    // Stops here on a length mismatch, since the loop indexes names by the position in allLooks.
    ASSERT_EQ(allLooks.size(), std::size(names));
    for (size_t i = 0; i < allLooks.size(); ++i) {
        EXPECT_EQ(caseName(allLooks[i]), names[i]);
        EXPECT_EQ(lookFromCaseName(names[i]), allLooks[i]);
        EXPECT_EQ(lookFromRawValue(rawValue(allLooks[i])), allLooks[i]);
        EXPECT_EQ(id(allLooks[i]), rawValue(allLooks[i]));
    }
    EXPECT_EQ(lookFromCaseName("Normal"), std::nullopt);
    EXPECT_EQ(lookFromCaseName(""), std::nullopt);
}

// Lookup neither folds case, trims blanks nor accepts part of a name: "S-Log3" occurs inside a
// valid raw value and still finds nothing.
TEST(Look, RawValueLookupIsExact) {
    const std::pair<const char*, std::optional<Look>> cases[] = {
        {"Canon C-Log3", Look::clog3},
        {"canon c-log3", std::nullopt},
        {"Canon C-Log3 ", std::nullopt},
        {"S-Log3", std::nullopt},
        {"", std::nullopt},
        {"Sony S-Log3 (most common Sony log)", Look::slog3cine},
        {"HDR video (PQ / HDR10)", Look::pq},
        {"Normal video (most clips, nothing to change)", Look::normal},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(lookFromRawValue(text), want) << text;
}

TEST(Look, Flags) {
    // The flags are not exclusive: hlg and pq are both log and HDR, and normal is the one look
    // that is not log.
    struct Row { Look look; bool log, ships, hdr, tested; };
    const Row rows[] = {
        {Look::normal, false, true, false, true},     {Look::slog3cine, true, true, false, false},
        {Look::slog3, true, true, false, false},      {Look::slog2, true, true, false, false},
        {Look::appleLog, true, true, false, false},   {Look::vlog, true, true, false, false},
        {Look::flog, true, true, false, false},       {Look::flog2, true, true, false, false},
        {Look::nlog, true, true, false, false},       {Look::clog3, true, false, false, false},
        {Look::dlog, true, false, false, false},      {Look::hlg, true, false, true, true},
        {Look::pq, true, false, true, false},
    };
    // A look added to allLooks without a row here fails at this point instead of going untested.
    ASSERT_EQ(std::size(rows), allLooks.size());
    for (const Row& r : rows) {
        SCOPED_TRACE(caseName(r.look));
        EXPECT_EQ(isLog(r.look), r.log);
        EXPECT_EQ(ships(r.look), r.ships);
        EXPECT_EQ(isHDR(r.look), r.hdr);
        EXPECT_EQ(tested(r.look), r.tested);
    }
}

// A phrase does not identify a look: both S-Log3 looks share one text, and so do hlg and pq.
TEST(Look, PhrasesAndNotes) {
    const std::pair<Look, const char*> phrases[] = {
        {Look::nlog, "Nikon N-Log, a grey \"log\" look"},
        {Look::hlg, "HDR"},
        {Look::pq, "HDR"},
        {Look::normal, "normal colours"},
        {Look::slog3cine, "Sony S-Log3, a grey \"log\" look"},
        {Look::slog3, "Sony S-Log3, a grey \"log\" look"},
        {Look::slog2, "Sony S-Log2, a grey \"log\" look"},
        {Look::appleLog, "iPhone Apple Log, a grey \"log\" look"},
        {Look::vlog, "Panasonic V-Log, a grey \"log\" look"},
        {Look::dlog, "DJI drone D-Log, a grey \"log\" look"},
    };
    for (const auto& [look, text] : phrases) EXPECT_EQ(phrase(look), text) << caseName(look);

    EXPECT_EQ(note(Look::normal), "tested");
    EXPECT_EQ(note(Look::slog3), "maker's formula; S-Log3 checked on a real Sony clip");
    EXPECT_EQ(note(Look::flog2), "maker's published formula; not yet tested on one of your clips");
    // The escapes are the UTF-8 bytes of a dash. A hex escape runs on as long as hex digits
    // follow, so the space after \x94 is what ends it.
    EXPECT_EQ(note(Look::dlog), "maker's curve; colour space approximated \xE2\x80\x94 test before trusting");
    EXPECT_EQ(note(Look::hlg),
              "official HDR formula (ITU-R BT.2100); tested on iPhone 13 Pro and 16 Pro clips");
    EXPECT_EQ(note(Look::pq), "official HDR formula (SMPTE ST 2084); not yet tested on a real clip");
}

// decode takes a 10-bit code as a fraction of 1023, whereas Grade::dec takes the signal (code -
// 64) / 876. Code 420 is about 0.4106 here and about 0.4064 there.
double code(double c) { return c / 1023.0; }

TEST(Look, CurveCheckpoints) {
    // PQ signal of 203 cd/m² from the exact inverse of ST 2084.
    const double pqWhite = code(64 + 876 * 0.58068888104161087);
    // A tolerance of 0.0 demands the exact value. It is used where the curve is cut off, such as
    // codes at or below 64 for hlg and pq, and where the result is a plain constant.
    struct Row { Look look; double x, want, tolerance; };
    const Row rows[] = {
        {Look::slog3, code(420), 0.18, 1e-12},
        {Look::slog3cine, code(95), 0.0, 1e-15},
        {Look::slog3, 0.0, -0.0140232, 1e-6},
        {Look::hlg, code(721), 1.0, 1e-9},
        {Look::hlg, code(64), 0.0, 0.0},
        {Look::hlg, code(10), 0.0, 0.0},
        {Look::pq, pqWhite, 1.0, 1e-12},
        {Look::pq, code(64), 0.0, 0.0},
        {Look::pq, 0.0, 0.0, 0.0},
        {Look::appleLog, 0.20855531595464202, 0.0100, 5e-5},
        {Look::appleLog, -0.1, -0.05641088, 0.0},
        {Look::normal, 0.0, 0.0, 0.0},
        {Look::normal, -0.3, 0.0, 0.0},
        {Look::normal, 1.0, 1.0, 0.0},
        {Look::normal, 0.5, 0.18946457081379978, 1e-15},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(decode(r.look, r.x), r.want, r.tolerance) << caseName(r.look) << " x=" << r.x;
}

// At each threshold the comparison of the formula decides the piece; the value just
// on the other side comes from the neighbouring piece.
TEST(Look, ThresholdSides) {
    using Piece = std::function<double(double)>;
    // The pieces are written out without their range tests, so that each can be evaluated on
    // either side of its threshold and compared with what decode chose.
    const Piece appleUp = [](double x) { return std::exp2((x - 0.69336945) / 0.08550479) - 0.00964052; };
    const Piece appleLow = [](double x) { return std::sqrt(x / 47.28711236) - 0.05641088; };
    const Piece vlogLow = [](double x) { return (x - 0.125) / 5.6; };
    const Piece vlogUp = [](double x) { return std::pow(10.0, (x - 0.598206) / 0.241514) - 0.00873; };
    const Piece flogLow = [](double x) { return (x - 0.092864) / 8.735631; };
    const Piece flogUp = [](double x) {
        return std::pow(10.0, (x - 0.790453) / 0.344676) / 0.555556 - 0.017042386366090907;
    };
    const Piece flog2Low = [](double x) { return (x - 0.092864) / 8.799461; };
    const Piece flog2Up = [](double x) {
        return std::pow(10.0, (x - 0.384316) / 0.245281) / 5.555556 - 0.011669219066462474;
    };
    const Piece nlogLow = [](double x) { return std::pow(x / 0.635386119257087, 3.0) - 0.0075; };
    const Piece nlogUp = [](double x) { return std::exp((x - 0.6050830889540567) / 0.1466275659824047) - 0.0005; };
    // The mirror image of the upper piece, giving negative light for low codes: at x = 0 the power
    // is about 2.229, so the result is about -1.229 / 14.98325 * 0.9 = -0.0738.
    const Piece clogLow = [](double x) { return (std::pow(10.0, (0.12783901 - x) / 0.36726845) - 1) / -14.98325 * 0.9; };
    const Piece clogMid = [](double x) { return (x - 0.12512219) / 1.9754798 * 0.9; };
    const Piece clogUp = [](double x) { return (std::pow(10.0, (x - 0.12240537) / 0.36726845) - 1) / 14.98325 * 0.9; };
    const Piece dlogLow = [](double x) { return (x - 0.0929) / 6.025; };
    const Piece dlogUp = [](double x) { return (std::pow(10.0, x * 3.89616 - 2.27752) - 0.0108) / 0.9892; };

    // look, threshold, piece at the threshold, piece on the other side, other side's direction
    struct Row { Look look; double t; Piece at, other; double towards; };
    // Which piece owns the threshold differs between looks. The middle piece of clog3 owns both of
    // its ends and the lower piece of dlog owns its end; in the other rows the upper piece does.
    const Row rows[] = {
        {Look::appleLog, 0.20855531595464202, appleUp, appleLow, 0.0},
        {Look::vlog, 0.181, vlogUp, vlogLow, 0.0},
        {Look::flog, 0.100537775223865, flogUp, flogLow, 0.0},
        {Look::flog2, 0.100686685370811, flog2Up, flog2Low, 0.0},
        {Look::nlog, 0.4418377321603128, nlogUp, nlogLow, 0.0},
        {Look::clog3, 0.097465473, clogMid, clogLow, 0.0},
        {Look::clog3, 0.15277891, clogMid, clogUp, 1.0},
        {Look::dlog, 0.14, dlogLow, dlogUp, 1.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << caseName(r.look) << " at " << r.t);
        EXPECT_DOUBLE_EQ(decode(r.look, r.t), r.at(r.t));
        // The nearest double on the other side, so exchanging < and <= in decode, or moving the
        // threshold slightly, makes one of the two checks use the wrong piece.
        const double beside = std::nextafter(r.t, r.towards);
        EXPECT_DOUBLE_EQ(decode(r.look, beside), r.other(beside));
    }
}

TEST(Look, MatrixProductsToSixDecimals) {
    const Matrix3 cine = {{{1.626689, -0.540053, -0.086795},
                           {-0.178520, 1.417974, -0.239431},
                           {-0.044447, -0.195967, 1.240654}}};
    const Matrix3 rec2020 = {{{1.660227, -0.587548, -0.072838},
                              {-0.124553, 1.132926, -0.008350},
                              {-0.018155, -0.100603, 1.118998}}};
    const std::pair<Look, Matrix3> cases[] = {
        {Look::slog3cine, cine}, {Look::appleLog, rec2020}, {Look::hlg, rec2020},
        {Look::normal, Matrix3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}},
    };
    // The tolerance of 5e-7 is half a unit in the sixth decimal, so each printed coefficient is
    // what the product rounds to.
    for (const auto& [look, want] : cases) {
        const Matrix3 m = matrix(look);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(m[i][j], want[i][j], 5e-7) << caseName(look) << " " << i << "," << j;
    }
}

TEST(Look, MatrixRowsKeepNeutralsNeutral) {
    for (Look look : allLooks) {
        const Matrix3 m = matrix(look);
        for (int i = 0; i < 3; ++i) {
            // A grey (v, v, v) leaves row i as v times the sum of that row, so sums close to 1
            // keep greys free of a colour cast.
            const double sum = m[i][0] + m[i][1] + m[i][2];
            EXPECT_GE(sum, 0.99983) << caseName(look) << " row " << i;
            EXPECT_LE(sum, 1.00025) << caseName(look) << " row " << i;
        }
    }
    // This sum lies just inside the upper bound above. Pinning it to 1e-7 means that rescaling the
    // rows to sum to exactly 1 would fail here.
    const Matrix3 v = matrix(Look::vlog);
    EXPECT_NEAR(v[2][0] + v[2][1] + v[2][2], 1.0002402, 1e-7);
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// PQ's signal for `nits` cd/m² (the inverse of its EOTF), as a normalised code value.
double pqCode(double nits) {
    const double m1 = 2610.0 / 16384, m2 = 2523.0 / 4096 * 128;
    const double c1 = 3424.0 / 4096, c2 = 2413.0 / 4096 * 32, c3 = 2392.0 / 4096 * 32;
    // The formula works on light relative to its 10000 cd/m² maximum, so 203 cd/m² enters as
    // 0.0203.
    const double y = std::pow(nits / 10000, m1);
    const double e = std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
    // The signal becomes a limited-range 10-bit code and then a fraction of 1023, as decode
    // expects. For 203 cd/m² that is 0.5807 * 876 + 64, about code 572.7.
    return (e * 876 + 64) / 1023;
}

// The unit of linear light follows its use: grading an HDR clip's own light
// puts HDR reference white (203 cd/m²; HLG's 75 % signal) at 1, as SDR white
// is; bringing HDR to SDR for a normal look puts an SDR display's white
// (100 cd/m²) at 1, so 29 cd/m², below the tone curve's knee, stays 0.29.
TEST(Look, HdrReferenceWhites) {
    EXPECT_NEAR(decode(Look::pq, pqCode(203)), 1.0, 1e-6);
    // A signal of 75 % is code 0.75 * 876 + 64 = 721.
    EXPECT_NEAR(decode(Look::hlg, (0.75 * 876 + 64) / 1023), 1.0, 1e-6);
    // Undoes the last step of pqCode, since bt709Signal takes the signal itself and not a fraction
    // of 1023.
    const float e = float((pqCode(29) * 1023 - 64) / 876);
    // False leaves the primaries as BT.709, so no gamut conversion disturbs the grey; 10 is the
    // peak in units of 100 cd/m², here 1000 cd/m².
    const Vec3f sdr = bt709Signal({e, e, e}, Signal{Transfer::pq, false, 10});
    // The result is a display signal, so the power of 2.4 brings it back to linear light: 29 / 100
    // = 0.29.
    for (float v : sdr) EXPECT_NEAR(std::pow(v, 2.4f), 0.29f, 1e-4);
}

}  // namespace
}  // namespace kolvex
