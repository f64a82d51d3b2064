// SPDX-License-Identifier: GPL-3.0-or-later
// guessScene on arbitrary bytes written to a file: never throws, never
// crashes, leaves no file descriptor open, and gives a share in [0, 1].
#include "analysis/scene_guess.h"
#include "fd_count.h"
#include "harness.h"
#include "temp_file.h"

namespace kolvex::fuzz {

std::string sceneGuessInput(const uint8_t* data, size_t size) {
    const std::string& path = inputFile(data, size);
    const int fds = openFds();
    const SceneGuess guess = guessScene(path);
    if (openFds() != fds) return "file descriptors left open";
    if (!(guess.snowShare >= 0 && guess.snowShare <= 1)) return "snow share outside [0, 1]";
    return {};
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::sceneGuessInput)
