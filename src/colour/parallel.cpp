// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/parallel.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <cstdlib>
#include <thread>
#include <vector>

namespace kolvex {

namespace {

// cgroup v2 "cpu.max" ("max 100000" or "<quota> <period>"), else cgroup v1.
double cgroupCpuLimit() {
    if (FILE* f = std::fopen("/sys/fs/cgroup/cpu.max", "r")) {
        char quota[32] = {};
        long period = 0;
        int n = std::fscanf(f, "%31s %ld", quota, &period);
        std::fclose(f);
        if (n == 2 && std::string_view(quota) != "max" && period > 0)
            return std::atof(quota) / double(period);
        return 0;
    }
    long quota = -1, period = 0;
    if (FILE* f = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "r")) {
        if (std::fscanf(f, "%ld", &quota) != 1) quota = -1;
        std::fclose(f);
    }
    if (FILE* f = std::fopen("/sys/fs/cgroup/cpu/cpu.cfs_period_us", "r")) {
        if (std::fscanf(f, "%ld", &period) != 1) period = 0;
        std::fclose(f);
    }
    return quota > 0 && period > 0 ? double(quota) / double(period) : 0;
}

class Pool {
public:
    explicit Pool(int workers) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(m_);
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void run(int count, int maxStripes, const std::function<void(int, int)>& fn) {
        std::lock_guard serial(callMutex_);
        const int stripes = std::min({count, int(threads_.size()) + 1, maxStripes});
        {
            std::lock_guard lock(m_);
            fn_ = &fn;
            count_ = count;
            stripes_ = stripes;
            next_ = 0;
            pending_ = stripes;
            ++generation_;
        }
        wake_.notify_all();
        drain();
        std::unique_lock lock(m_);
        done_.wait(lock, [&] { return pending_ == 0; });
        fn_ = nullptr;
    }

private:
    // Takes stripes until none is left; returns false when there was nothing to take.
    bool drain() {
        bool took = false;
        for (;;) {
            int s, count, stripes;
            const std::function<void(int, int)>* fn;
            {
                std::lock_guard lock(m_);
                if (!fn_ || next_ >= stripes_) return took;
                s = next_++;
                count = count_;
                stripes = stripes_;
                fn = fn_;
            }
            took = true;
            const int begin = int(int64_t(count) * s / stripes);
            const int end = int(int64_t(count) * (s + 1) / stripes);
            if (begin < end) (*fn)(begin, end);
            std::lock_guard lock(m_);
            if (--pending_ == 0) done_.notify_all();
        }
    }

    void work() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [&] { return quit_ || (generation_ != seen && fn_); });
                if (quit_) return;
                seen = generation_;
            }
            drain();
        }
    }

    std::mutex callMutex_;
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(int, int)>* fn_ = nullptr;
    int count_ = 0, stripes_ = 0, next_ = 0, pending_ = 0;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

thread_local int stripeLimit = 0;  // 0: no limit

}  // namespace

ParallelLimit::ParallelLimit(int stripes) : previous_(stripeLimit) { stripeLimit = std::max(1, stripes); }

ParallelLimit::~ParallelLimit() { stripeLimit = previous_; }

int availableCpus() {
    static const int cpus = [] {
        int n = 0;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
        if (n <= 0) n = int(std::max(1u, std::thread::hardware_concurrency()));
        if (double limit = cgroupCpuLimit(); limit > 0) n = std::min(n, std::max(1, int(limit + 0.5)));
        // Under Slurm the task's CPUs (--cpus-per-task) are the default, as
        // its affinity need not say them (task/none).
        for (const char* name : {"KOLVEX_THREADS", "SLURM_CPUS_PER_TASK"}) {
            const char* env = std::getenv(name);
            if (const int wanted = env ? std::atoi(env) : 0; wanted > 0) {
                n = std::min(n, wanted);
                break;
            }
        }
        return std::max(1, n);
    }();
    return cpus;
}

void parallelFor(int count, const std::function<void(int, int)>& fn) {
    if (count <= 0) return;
    const int maxStripes = stripeLimit > 0 ? stripeLimit : availableCpus();
    if (maxStripes == 1 || availableCpus() == 1 || count == 1) {
        fn(0, count);
        return;
    }
    static Pool pool(availableCpus() - 1);
    pool.run(count, maxStripes, fn);
}

}  // namespace kolvex
