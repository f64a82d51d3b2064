// Stripes of work over a pool of threads sized to the CPUs this process may use.
#pragma once

#include <functional>

namespace kolvex {

// CPUs this process may really use: the affinity mask, limited by a cgroup
// CPU quota when one is set. At least 1.
int availableCpus();

// Calls fn(begin, end) over [0, count) split into contiguous stripes, on the
// shared pool and the calling thread; returns when all stripes are done.
// Safe to call from several threads at once (calls are served one at a time).
void parallelFor(int count, const std::function<void(int begin, int end)>& fn);

}  // namespace kolvex
