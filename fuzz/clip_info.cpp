// SPDX-License-Identifier: GPL-3.0-or-later
// readClipInfo on arbitrary bytes written to a file: never throws, never
// crashes, and leaves no file descriptor open.
#include "analysis/clip_info.h"
#include "fd_count.h"
#include "harness.h"
#include "temp_file.h"

namespace kolvex::fuzz {

std::string clipInfoInput(const uint8_t* data, size_t size) {
    const std::string& path = inputFile(data, size);
    const int fds = openFds();
    const ClipInfo info = readClipInfo(path);
    if (openFds() != fds) return "file descriptors left open";
    if (info.camera.empty()) return "empty camera text";  // a found name or "unknown camera"
    return {};
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::clipInfoInput)
