// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

struct Calls {
    std::mutex m;
    std::vector<std::pair<int, int>> ranges;
    std::vector<std::thread::id> threads;
    void run(int count) {
        parallelFor(count, [&](int b, int e) {
            std::lock_guard lock(m);
            ranges.emplace_back(b, e);
            threads.push_back(std::this_thread::get_id());
        });
    }
};

TEST(Parallel, StripesCoverTheRangeOnce) {
    for (int count : {1, 2, 7, 1000}) {
        Calls calls;
        calls.run(count);
        std::vector<int> seen(count);
        for (auto [b, e] : calls.ranges) {
            ASSERT_LT(b, e);
            for (int i = b; i < e; ++i) ++seen[i];
        }
        for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " at " << i;
        EXPECT_LE(int(calls.ranges.size()), availableCpus());
    }
}

TEST(Parallel, LimitAppliesToTheCallingThreadWhileAlive) {
    {
        ParallelLimit serial(1);
        {
            ParallelLimit two(2);
            Calls calls;
            calls.run(100);
            EXPECT_LE(calls.ranges.size(), 2u);
        }
        Calls calls;
        calls.run(100);
        ASSERT_EQ(calls.ranges.size(), 1u);
        EXPECT_EQ(calls.ranges[0], std::make_pair(0, 100));
        EXPECT_EQ(calls.threads[0], std::this_thread::get_id());

        // Another thread is not limited by this one's scope.
        std::thread other([] {
            Calls calls;
            calls.run(100);
            EXPECT_EQ(calls.ranges.size(), size_t(std::min(availableCpus(), 100)));
        });
        other.join();
    }
    Calls calls;
    calls.run(100);
    EXPECT_EQ(calls.ranges.size(), size_t(std::min(availableCpus(), 100)));
}

// The CPUs a fresh process finds under the given variables (nullptr: unset); read
// in a child process, as the count is read once per process.
int cpusWith(const char* threads, const char* slurm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int cpus = -1;
    const auto set = [](const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    };
    EXPECT_EXIT(
        {
            set("KOLVEX_THREADS", threads);
            set("SLURM_CPUS_PER_TASK", slurm);
            std::exit(std::min(availableCpus(), 255));
        },
        [&](int status) {
            cpus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        "");
    return cpus;
}

TEST(Parallel, ThreadsFromTheEnvironmentThenFromSlurm) {
    // No ASSERT before the last child: each child runs this body up to its own statement.
    const int all = cpusWith(nullptr, nullptr);
    EXPECT_GE(all, 1);
    struct Case { const char* threads; const char* slurm; int want; };
    const Case cases[] = {
        {nullptr, "1", 1},                  // a Slurm task's CPUs
        {nullptr, "2", std::min(all, 2)},
        {"2", "1", std::min(all, 2)},       // KOLVEX_THREADS comes first
        {"many", "1", 1},                   // not a number: as if unset
        {nullptr, "0", all},                // not a positive count: no limit
        {"100000", nullptr, all},           // never more than the process may use
    };
    for (const Case& c : cases)
        EXPECT_EQ(cpusWith(c.threads, c.slurm), c.want)
            << "KOLVEX_THREADS=" << (c.threads ? c.threads : "(unset)")
            << " SLURM_CPUS_PER_TASK=" << (c.slurm ? c.slurm : "(unset)");
}

}  // namespace
}  // namespace kolvex
