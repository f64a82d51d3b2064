// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <malloc.h>

#include "platform/cgroups.h"

namespace kolvex {

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

uint64_t memAvailable() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
    std::fclose(f);
    return kib * 1024;
}

uint64_t measure() {
    if (const char* env = std::getenv("KOLVEX_MEMORY_BUDGET")) {
        char* end = nullptr;
        const double mib = std::strtod(env, &end);
        if (end != env && mib > 0) return std::max<uint64_t>(uint64_t(mib * double(MiB)), 1);
    }
    uint64_t total = memAvailable();
    // The lowest limit over the process's own cgroups (Slurm's --mem, a
    // container's or a systemd unit's limit).
    if (const uint64_t limit = readCgroupLimits().memoryBytes; limit > 0 && (total == 0 || limit < total))
        total = limit;
    if (total == 0) total = uint64_t(4) << 30;  // nothing readable: assume a small machine
    return std::max(total / 2, 64 * MiB);
}

}  // namespace

uint64_t memoryBudget() {
    static const uint64_t budget = measure();
    return budget;
}

void returnLargeBuffersToSystem() {
    // Setting the threshold (to the allocator's own default) also fixes it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

}  // namespace kolvex
