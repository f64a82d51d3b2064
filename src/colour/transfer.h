// SPDX-License-Identifier: GPL-3.0-or-later
// The HDR transfer functions (ITU-R BT.2100), their constants stated once, and
// the reference whites that turn their light into the grade's units.
#pragma once

#include <algorithm>
#include <cmath>

namespace kolvex::transfer {

// HLG (ARIB STD-B67): the published constants a, b, c.
inline constexpr double hlgA = 0.17883277, hlgB = 0.28466892, hlgC = 0.55991073;

// HLG's inverse OETF: signal 0…1 to relative scene light 0…1 (0 below black).
inline double hlgSceneLight(double e) {
    if (e <= 0) return 0.0;
    if (e <= 0.5) return e * e / 3.0;
    return (std::exp((e - hlgC) / hlgA) + hlgB) / 12.0;
}

// PQ (SMPTE ST 2084): the published constants.
inline constexpr double pqM1 = 2610.0 / 16384, pqM2 = 2523.0 / 4096 * 128;
inline constexpr double pqC1 = 3424.0 / 4096, pqC2 = 2413.0 / 4096 * 32, pqC3 = 2392.0 / 4096 * 32;
inline constexpr double pqPeak = 10000;  // cd/m² at signal 1

// PQ's EOTF: signal to display light in cd/m² (0 below black).
inline double pqLight(double e) {
    const double p = std::pow(std::max(e, 0.0), 1 / pqM2);
    return std::pow(std::max(p - pqC1, 0.0) / (pqC2 - pqC3 * p), 1 / pqM1) * pqPeak;
}

// The light that counts as 1 depends on what the light is for:
// - Grading an HDR clip's own light (the HLG and PQ looks): diffuse white of
//   HDR (BT.2408's 203 cd/m²) is 1, where an SDR clip's white is, so that the
//   exposure plan and the tone curve treat both alike.
// - Bringing an HDR picture to SDR as an ordinary player shows it (HDR under a
//   look that is not HDR, stills, the "as filmed" preview): an SDR display's
//   white (100 cd/m²) is 1, the convention of the tone-mapping operators whose
//   pictures users compare against, and the peak the tone curve maps to 1 is
//   in the same unit.
inline constexpr double hdrReferenceWhite = 203;  // cd/m²
inline constexpr double sdrDisplayWhite = 100;    // cd/m²

}  // namespace kolvex::transfer
