// SPDX-License-Identifier: GPL-3.0-or-later
// How much memory a conversion or an analysis may fill with pictures.
#pragma once

#include <cstdint>

namespace kolvex {

// Bytes: half of MemAvailable when first asked, or half of the lowest memory
// limit of the process's own cgroups when that is lower (readCgroupLimits); the environment variable KOLVEX_MEMORY_BUDGET (a
// positive number of MiB) replaces it. Read once per process; at least 64 MiB.
uint64_t memoryBudget();

// Makes every large buffer (a picture, an encoder's frame) a mapping of its
// own that goes back to the system when freed. By default the allocator
// raises that size after each free, so later pictures land in per-thread pools
// that keep their freed memory: about 100 MiB more at peak in a 1080p
// conversion. Called once at start-up, before threads exist.
void returnLargeBuffersToSystem();

}  // namespace kolvex
