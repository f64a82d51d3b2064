// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kolvex {

namespace {

// Set while this thread runs a stripe: a nested call then runs inline, as
// waiting for the pool from inside one of its own stripes would never end.
thread_local bool inStripe = false;

// The destructor clears the flag instead of restoring an earlier value. That is enough because a
// nested parallelFor runs inline and never opens a second scope.
struct StripeScope {
    StripeScope() { inStripe = true; }
    ~StripeScope() { inStripe = false; }
};

}  // namespace

// Holds one job at a time in fields guarded by m_. The caller and the workers all pull stripe
// numbers from it through drain(), so a slow stripe holds up only the thread running it.
class Executor::Pool {
public:
    explicit Pool(int workers) {
        // Started in the body, when every member, including those declared after threads_, is
        // already initialised.
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard lock(m_);
            // Set under the lock so that a worker between testing its condition and falling asleep
            // cannot miss the wake-up.
            quit_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    int threads() const { return int(threads_.size()) + 1; }

    void run(int count, const std::function<void(int, int)>& fn) {
        // Held for the whole job, as a second caller would overwrite the fields of the first.
        std::lock_guard serial(callMutex_);
        const int stripes = std::min(count, threads());
        {
            std::lock_guard lock(m_);
            // Only the address is kept. It stays valid because run() does not return before
            // pending_ is 0 and fn_ is cleared.
            fn_ = &fn;
            count_ = count;
            stripes_ = stripes;
            next_ = 0;
            pending_ = stripes;
            error_ = nullptr;
            ++generation_;
        }
        wake_.notify_all();
        drain();
        std::exception_ptr error;
        {
            std::unique_lock lock(m_);
            // The caller's drain() ends when no stripe is left to take, but workers may still be
            // running theirs.
            done_.wait(lock, [&] { return pending_ == 0; });
            fn_ = nullptr;
            error = std::exchange(error_, nullptr);
        }
        if (error) std::rethrow_exception(error);
    }

private:
    // Takes stripes until none is left.
    void drain() {
        for (;;) {
            int s, count, stripes;
            const std::function<void(int, int)>* fn;
            {
                std::lock_guard lock(m_);
                if (!fn_ || next_ >= stripes_) return;
                s = next_++;
                count = count_;
                stripes = stripes_;
                fn = error_ ? nullptr : fn_;  // after a failure the rest are only counted off
            }
            std::exception_ptr error;
            if (fn) {
                // Neighbouring stripes share a bound, so nothing is skipped or done twice: count
                // 10 in 4 stripes gives 0–2, 2–5, 5–7 and 7–10. The 64-bit product cannot
                // overflow.
                const int begin = int(int64_t(count) * s / stripes);
                const int end = int(int64_t(count) * (s + 1) / stripes);
                try {
                    StripeScope scope;
                    if (begin < end) (*fn)(begin, end);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            std::lock_guard lock(m_);
            if (error && !error_) error_ = error;
            // Failed and skipped stripes are counted too, otherwise run() would wait forever.
            if (--pending_ == 0) done_.notify_all();
        }
    }

    void work() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                // The generation keeps a worker from spinning on a job whose stripes are all
                // taken; the fn_ test lets one that wakes late sleep on.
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
    std::exception_ptr error_;
    uint64_t generation_ = 0;
    bool quit_ = false;
};

Executor::Executor(int threads) {
    if (threads > 1) pool_ = std::make_unique<Pool>(threads - 1);
}

Executor::~Executor() = default;

const Executor& Executor::serial() {
    static const Executor none(1);
    return none;
}

int Executor::threads() const { return pool_ ? pool_->threads() : 1; }

void Executor::parallelFor(int count, const std::function<void(int, int)>& fn) const {
    if (count <= 0) return;
    // Inline calls leave inStripe as it is, so the fn of a single-item call can still use the pool
    // itself.
    if (!pool_ || count == 1 || inStripe) {
        fn(0, count);
        return;
    }
    pool_->run(count, fn);
}

}  // namespace kolvex
