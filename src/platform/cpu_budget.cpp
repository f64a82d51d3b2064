// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cpu_budget.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/cgroups.h"

namespace kolvex {

int availableCpus() {
    static const int cpus = [] {
        int n = 0;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
        // Reached when the affinity call fails, for instance on a machine with more CPUs than
        // cpu_set_t holds; hardware_concurrency may itself return 0 for unknown.
        if (n <= 0) n = int(std::max(1u, std::thread::hardware_concurrency()));
        // Rounds to the nearest CPU but never to none: a quota of 2.5 gives 3, one of 0.2 gives 1.
        if (const double limit = readCgroupLimits().cpus; limit > 0) n = std::min(n, std::max(1, int(limit + 0.5)));
        // Under Slurm the task's CPUs (--cpus-per-task) are the default, as
        // its affinity need not say them (task/none).
        for (const char* name : {"KOLVEX_THREADS", "SLURM_CPUS_PER_TASK"}) {
            const char* env = std::getenv(name);
            if (const int wanted = env ? std::atoi(env) : 0; wanted > 0) {
                // A variable can only lower the count. Text that is no number, or 0, reads as
                // unset, and the next name is tried.
                n = std::min(n, wanted);
                break;
            }
        }
        return std::max(1, n);
    }();
    return cpus;
}

CpuBudget::CpuBudget(int cpus) : cpus_(std::max(1, cpus)) {}

CpuBudget& CpuBudget::process() {
    static CpuBudget budget(availableCpus());
    return budget;
}

const Executor& CpuBudget::stripes() const {
    std::call_once(started_, [this] { stripes_ = std::make_unique<Executor>(cpus_); });
    return *stripes_;
}

CpuBudget::Lease CpuBudget::helpers(int wanted) const {
    int granted = 0;
    for (int busy = helping_.load(); wanted > 0;) {
        granted = std::min(wanted, cpus_ - busy);
        if (granted <= 0) return Lease(*this, 0);
        // On failure this reloads `busy` and the grant is worked out again, so concurrent leases
        // never sum past cpus_: with 8 CPUs and 6 taken, a wish for 4 gets 2.
        if (helping_.compare_exchange_weak(busy, busy + granted)) break;
    }
    return Lease(*this, std::max(granted, 0));
}

CpuBudget::Lease::~Lease() {
    // A moved-from lease holds 0, so its share is returned once. The budget must outlive its
    // leases.
    if (count_ > 0) budget_->helping_.fetch_sub(count_);
}

}  // namespace kolvex
