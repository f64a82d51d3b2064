// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz harnesses as plain functions, so that the regression tests run the
// very same checks over the saved inputs. Each returns what went wrong, or an
// empty text; a crash, a leak or a sanitizer report is a failure of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kolvex::fuzz {

std::string scanWindowInput(const uint8_t* data, size_t size);
std::string clipInfoInput(const uint8_t* data, size_t size);
std::string sceneGuessInput(const uint8_t* data, size_t size);
std::string movieInput(const uint8_t* data, size_t size);
std::string boxesInput(const uint8_t* data, size_t size);
std::string recordingInput(const uint8_t* data, size_t size);

// The libFuzzer entry point of one harness: any problem is a crash.
inline int runOne(std::string (*harness)(const uint8_t*, size_t), const uint8_t* data, size_t size) {
    const std::string problem = harness(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "harness check failed: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}

}  // namespace kolvex::fuzz

#ifdef KOLVEX_FUZZ_NO_MAIN
#define KOLVEX_FUZZ_ENTRY(harness)
#else
#define KOLVEX_FUZZ_ENTRY(harness)                                                 \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {     \
        return kolvex::fuzz::runOne(harness, data, size);                          \
    }
#endif
