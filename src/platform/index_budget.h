// SPDX-License-Identifier: GPL-3.0-or-later
// The index memory of all movies open at once (libavformat's entries, as their
// sample tables claim them) is bounded: a quarter of the memory budget, shared
// by the analyses that run side by side. openMovie reserves a movie's part and
// keeps the amount in its `opaque`; closing gives it back. Internal to
// src/platform/.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex::av {

// Reserves `bytes` (indexMemory) for the movie at `path` and returns them. A
// movie whose index would not fit in what is left of the budget now is refused
// (real files claim a few MB): throws kolvex::Error ("The index of <path> is
// too large to read now: …").
uint64_t reserveIndex(uint64_t bytes, const std::string& path);

// Gives back what reserveIndex reserved.
void releaseIndex(uint64_t bytes);

}  // namespace kolvex::av
