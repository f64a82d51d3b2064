// SPDX-License-Identifier: GPL-3.0-or-later
// Stripes of work over a pool of threads sized to the CPUs this process may use.
#pragma once

#include <functional>

namespace kolvex {

// CPUs this process may really use: the affinity mask, limited by a cgroup
// CPU quota when one is set, and by the environment variable KOLVEX_THREADS
// (a positive number) when it is set, else by Slurm's SLURM_CPUS_PER_TASK.
// Read once per process. At least 1.
int availableCpus();

// Calls fn(begin, end) over [0, count) split into contiguous stripes, on the
// shared pool and the calling thread; returns when all stripes are done.
// Safe to call from several threads at once (calls are served one at a time).
void parallelFor(int count, const std::function<void(int begin, int end)>& fn);

// While alive, parallelFor calls made from the creating thread use at most
// `stripes` stripes (1: run on the calling thread alone). Nests; the innermost wins.
class ParallelLimit {
public:
    explicit ParallelLimit(int stripes);
    ~ParallelLimit();
    ParallelLimit(const ParallelLimit&) = delete;
    ParallelLimit& operator=(const ParallelLimit&) = delete;

private:
    int previous_;
};

}  // namespace kolvex
