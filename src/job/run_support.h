// SPDX-License-Identifier: GPL-3.0-or-later
// What the two passes of a conversion share.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/error.h"

namespace kolvex {

using Clock = std::chrono::steady_clock;

// Seconds from `start` to now; `start` moves on to now.
inline double since(Clock::time_point& start) {
    const auto now = Clock::now();
    const double s = std::chrono::duration<double>(now - start).count();
    start = now;
    return s;
}

// Share of the time limit reached at t, within 0…1 (frames of a fragmented
// file may lie past the container's duration); 0 for a clip without duration.
inline double share(double t, double limit) { return limit > 0 ? std::clamp(t / limit, 0.0, 1.0) : 0.0; }

// What run() throws after cancel().
inline Error cancelledError() { return Error(ErrorKind::cancelled, 0, "Stopped before the movie was complete"); }

}  // namespace kolvex
