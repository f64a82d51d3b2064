// SPDX-License-Identifier: GPL-3.0-or-later
// Stripes of one piece of work over a small pool of threads. The pool's size
// is given by whoever owns it (the CPU budget in platform): this layer reads
// neither the machine nor the environment.
#pragma once

#include <functional>
#include <memory>

namespace kolvex {

class Executor {
public:
    // `threads` in all: the calling thread and threads − 1 workers, started
    // here. 1 (or less): every call runs on the calling thread.
    explicit Executor(int threads);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // An executor without workers, shared by whoever wants one.
    static const Executor& serial();

    int threads() const;

    // Calls fn(begin, end) over [0, count) split into at most threads()
    // contiguous stripes, on the workers and the calling thread; returns when
    // every stripe has stopped. When a stripe throws, the stripes not yet
    // begun are left out and the first exception is rethrown here, after the
    // others have stopped. A call made from inside a stripe (of any executor)
    // runs inline on its thread. Calls from several threads take turns.
    void parallelFor(int count, const std::function<void(int begin, int end)>& fn) const;

private:
    class Pool;
    std::unique_ptr<Pool> pool_;  // null: no workers
};

}  // namespace kolvex
