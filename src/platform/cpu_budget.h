// SPDX-License-Identifier: GPL-3.0-or-later
// The CPUs a piece of work may keep busy, handed out by one object: the
// grade's stripes, the decoders' threads, the encoder's pool and the stills'
// helpers of that work all take their counts from it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "colour/parallel.h"

namespace kolvex {

// CPUs this process may really use: the affinity mask, limited by the CPU
// quota of its own cgroups when one is set, and by the environment variable
// KOLVEX_THREADS (a positive number) when it is set, else by Slurm's
// SLURM_CPUS_PER_TASK. Read once per process. At least 1.
int availableCpus();

class CpuBudget {
public:
    // `cpus` (at least 1) for one piece of work.
    explicit CpuBudget(int cpus);
    CpuBudget(const CpuBudget&) = delete;
    CpuBudget& operator=(const CpuBudget&) = delete;

    // The whole process's: availableCpus().
    static CpuBudget& process();

    int cpus() const { return cpus_; }

    // The grade's stripes: cpus() threads, the caller's included; started
    // when first asked for and kept while the budget lives.
    const Executor& stripes() const;

    // Threads beside the caller's, taken for a while (the stills' helpers):
    // up to `wanted`, as many as are free of cpus() (all leases of this
    // budget together); given back when the lease ends.
    class Lease {
    public:
        Lease(Lease&& other) noexcept : budget_(other.budget_), count_(std::exchange(other.count_, 0)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        int count() const { return count_; }

    private:
        friend class CpuBudget;
        Lease(const CpuBudget& budget, int count) : budget_(&budget), count_(count) {}
        const CpuBudget* budget_;
        int count_;
    };
    Lease helpers(int wanted) const;

private:
    const int cpus_;
    mutable std::once_flag started_;
    mutable std::unique_ptr<Executor> stripes_;
    mutable std::atomic<int> helping_{0};
};

}  // namespace kolvex
