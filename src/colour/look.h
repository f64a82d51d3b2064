// SPDX-License-Identifier: GPL-3.0-or-later
// Camera picture profiles: display names, flags, the log-to-linear curve and
// the gamut matrix to linear Rec. 709 of each. Pure data and arithmetic.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "colour/primaries.h"

namespace kolvex {

// Declaration order is the order of allLooks, of the camera menu and of the
// rows of the looks' table (look.cpp): a new camera is one enumerator and one row.
enum class Look {
    normal,
    slog3cine,
    slog3,
    slog2,
    appleLog,
    vlog,
    flog,
    flog2,
    nlog,
    clog3,
    dlog,
    hlg,
    pq,
};

inline constexpr std::array<Look, 13> allLooks = {
    Look::normal, Look::slog3cine, Look::slog3, Look::slog2, Look::appleLog,
    Look::vlog,   Look::flog,      Look::flog2, Look::nlog,  Look::clog3,
    Look::dlog,   Look::hlg,       Look::pq,
};

// The display name, e.g. "Sony S-Log3 (most common Sony log)". id() equals it.
std::string_view rawValue(Look look);
inline std::string_view id(Look look) { return rawValue(look); }
// The look whose display name equals `text` exactly (case-sensitive, whole text).
std::optional<Look> lookFromRawValue(std::string_view text);

// The enumeration case name ("normal", "slog3cine", …), used by the command line.
std::string_view caseName(Look look);
std::optional<Look> lookFromCaseName(std::string_view name);

std::string_view note(Look look);   // where the formula comes from
std::string phrase(Look look);      // short name used inside sentences

bool isLog(Look look);   // every look but normal (the HDR looks count as log)
bool ships(Look look);   // offered in the camera menu for every clip
bool isHDR(Look look);   // hlg and pq
bool tested(Look look);  // normal and hlg

// Normalised code value x (code / 1023) to scene-linear light, double precision.
double decode(Look look, double x);

// Camera gamut to linear Rec. 709 (identity for normal).
Matrix3 matrix(Look look);

}  // namespace kolvex
