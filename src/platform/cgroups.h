// SPDX-License-Identifier: GPL-3.0-or-later
// The limits this process runs under, from its own control groups: a Slurm
// job's --mem, systemd-run -p MemoryMax, a container's limits.
#pragma once

#include <cstdint>
#include <string>

namespace kolvex {

struct CgroupLimits {
    uint64_t memoryBytes = 0;  // the lowest memory limit on the path; 0: none
    double cpus = 0;           // the lowest CPU quota on the path, in CPUs; 0: none
};

// Reads `procSelf`/cgroup (which group of each hierarchy the process is in)
// and `procSelf`/mountinfo (where each hierarchy is mounted, and from which
// group: a container sees its own group as the root), then every group from
// the process's own up to the mount's root, cgroup v2 (memory.max, cpu.max)
// and v1 (memory.limit_in_bytes, cpu.cfs_quota_us over cpu.cfs_period_us)
// alike. Files that are missing or unreadable count as no limit.
CgroupLimits readCgroupLimits(const std::string& procSelf = "/proc/self");

}  // namespace kolvex
