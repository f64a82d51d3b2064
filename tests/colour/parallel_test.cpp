// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kolvex {
namespace {

using namespace std::chrono_literals;

// Records the range and the thread of every stripe of one call. Entries at the same index belong
// to the same stripe, but their order is the order in which stripes took the lock, not the order
// of the ranges.
struct Calls {
    std::mutex m;
    std::vector<std::pair<int, int>> ranges;
    std::vector<std::thread::id> threads;
    void run(const Executor& ex, int count) {
        ex.parallelFor(count, [&](int b, int e) {
            // Stripes may run at the same time, and both vectors have to grow together.
            std::lock_guard lock(m);
            ranges.emplace_back(b, e);
            threads.push_back(std::this_thread::get_id());
        });
    }
};

TEST(Parallel, StripesCoverTheRangeOnce) {
    const Executor four(4);
    for (const Executor* ex : {&Executor::serial(), &four}) {
        for (int count : {1, 2, 7, 1000}) {
            Calls calls;
            calls.run(*ex, count);
            std::vector<int> seen(count);
            for (auto [b, e] : calls.ranges) {
                // An empty stripe counts as an error, so a short range has to use fewer stripes
                // rather than hand out empty ones.
                ASSERT_LT(b, e);
                for (int i = b; i < e; ++i) ++seen[i];
            }
            for (int i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " at " << i;
            // With four threads, a count of 2 gives two stripes and a count of 7 gives four.
            EXPECT_EQ(int(calls.ranges.size()), std::min(ex->threads(), count));
        }
    }
    Calls serial;
    serial.run(Executor::serial(), 100);
    EXPECT_EQ(serial.threads, std::vector{std::this_thread::get_id()});
}

// Runs `body` on a thread of its own; a call that never returns fails the
// test and ends the program, which could not go on past a deadlocked pool.
void withinSeconds(const std::function<void()>& body) {
    // The task stores an exception thrown by body in its future. Without that, the exception would
    // leave the thread function and end the program.
    std::packaged_task<void()> task(body);
    auto done = task.get_future();
    std::thread t(std::move(task));
    if (done.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "parallelFor did not return";
        // Leaves without running destructors: t is still joinable, so destroying it would call
        // std::terminate, and joining it could wait for ever.
        std::_Exit(1);
    }
    t.join();
    // Rethrows on the test's own thread whatever body threw.
    done.get();
}

TEST(Parallel, AStripeThatThrowsReachesTheCallerAfterTheOthersStopped) {
    constexpr int threads = 4;
    for (const bool onCaller : {true, false}) {
        SCOPED_TRACE(onCaller ? "thrown on the calling thread" : "thrown on a worker");
        const Executor ex(threads);
        withinSeconds([&] {
            // Taken inside body, because the thread that calls parallelFor is the one
            // withinSeconds started, not the test's.
            const auto caller = std::this_thread::get_id();
            std::mutex m;
            std::condition_variable allIn;
            int started = 0;
            std::atomic<int> stopped{0};
            bool thrown = false;
            try {
                // One stripe per thread: each waits until all have begun, so
                // each thread holds exactly one.
                ex.parallelFor(threads, [&](int, int) {
                    // Its destructor counts a stripe as stopped whether it returns or throws. The
                    // counter is atomic because this happens outside the lock.
                    struct Stop {
                        std::atomic<int>& n;
                        ~Stop() { ++n; }
                    } stop{stopped};
                    bool thrower;
                    {
                        std::unique_lock lock(m);
                        ++started;
                        allIn.notify_all();
                        // The limit is shorter than the 20 seconds of withinSeconds, so a pool
                        // that starts too few stripes fails the checks below instead of ending the
                        // program.
                        allIn.wait_for(lock, 10s, [&] { return started == threads; });
                        // With onCaller set, only the calling thread qualifies. Otherwise all
                        // three workers do, and thrown, guarded by the lock, lets just the first
                        // of them throw.
                        const bool mine = (std::this_thread::get_id() == caller) == onCaller;
                        thrower = mine && !thrown;
                        thrown = thrown || thrower;
                    }
                    if (thrower) throw std::runtime_error("stripe failed");
                    std::this_thread::sleep_for(50ms);  // still at work when the other throws
                });
                ADD_FAILURE() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "stripe failed");
                // Had the exception arrived while another stripe was still asleep, stopped would
                // be below started. Such a stripe would also go on using these locals after they
                // were gone.
                EXPECT_EQ(stopped.load(), started);
            }
            EXPECT_EQ(started, threads);
            // The pool serves the next call as usual.
            Calls calls;
            calls.run(ex, 100);
            EXPECT_EQ(int(calls.ranges.size()), threads);
        });
    }
}

TEST(Parallel, ACallFromInsideAStripeRunsInline) {
    // The inner call is made once on the executor that is already busy and once on an unrelated
    // one; both have to run inline.
    const Executor outer(4), other(3);
    for (const Executor* inner : {&outer, &other}) {
        withinSeconds([&] {
            std::mutex m;
            int nested = 0;
            outer.parallelFor(8, [&](int, int) {
                Calls calls;
                calls.run(*inner, 50);
                std::lock_guard lock(m);
                // One undivided range on the stripe's own thread. A nested call that waited for
                // the pool could deadlock, as the outer stripes occupy its threads.
                EXPECT_EQ(calls.ranges, (std::vector<std::pair<int, int>>{{0, 50}}));
                EXPECT_EQ(calls.threads, std::vector{std::this_thread::get_id()});
                ++nested;
            });
            // Eight items on four threads make four stripes, each with one nested call.
            EXPECT_EQ(nested, 4);
            // Outside a stripe the inner executor stripes again.
            Calls calls;
            calls.run(*inner, 50);
            EXPECT_EQ(int(calls.ranges.size()), inner->threads());
        });
    }
}

TEST(Parallel, CallsFromSeveralThreadsAllComplete) {
    const Executor ex(3);
    std::atomic<long> sum{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            // Each round adds up to 10 however it is split, so a lost or repeated stripe in any of
            // the 800 calls shows in the total.
            for (int round = 0; round < 200; ++round)
                ex.parallelFor(10, [&](int b, int e) { sum += e - b; });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(sum.load(), 4L * 200 * 10);
}

}  // namespace
}  // namespace kolvex
