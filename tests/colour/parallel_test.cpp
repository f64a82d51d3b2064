#include "colour/parallel.h"

#include <gtest/gtest.h>

#include <mutex>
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

}  // namespace
}  // namespace kolvex
