// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/index_budget.h"

#include <atomic>

#include "platform/av.h"
#include "platform/memory_budget.h"

namespace kolvex::av {

namespace {

std::atomic<uint64_t> indexInUse{0};

}  // namespace

uint64_t reserveIndex(uint64_t bytes, const std::string& path) {
    const uint64_t budget = memoryBudget() / 4;
    uint64_t used = indexInUse.load();
    // A failed exchange reloads `used`, so the limit is checked afresh. With a budget of 100, 30
    // bytes fit while `used` is at most 70; testing `bytes` first keeps the subtraction from
    // wrapping.
    do {
        if (bytes > budget || used > budget - bytes)
            throw Error(ErrorKind::media, AVERROR(ENOMEM),
                        "The index of " + path + " is too large to read now: " + text(AVERROR(ENOMEM)));
    } while (!indexInUse.compare_exchange_weak(used, used + bytes));
    return bytes;
}

// Pass exactly the amount reserved: more would wrap the unsigned total.
void releaseIndex(uint64_t bytes) { indexInUse -= bytes; }

}  // namespace kolvex::av
