// SPDX-License-Identifier: GPL-3.0-or-later
// How much memory a conversion or an analysis may fill with pictures.
#pragma once

#include <cstdint>

namespace kolvex {

// Bytes: half of MemAvailable when first asked, or half of the cgroup's memory
// limit when that is lower; the environment variable KOLVEX_MEMORY_BUDGET (a
// positive number of MiB) replaces it. Read once per process; at least 64 MiB.
uint64_t memoryBudget();

}  // namespace kolvex
