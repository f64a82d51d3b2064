// SPDX-License-Identifier: GPL-3.0-or-later
#include "temp_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace kolvex::fuzz {

namespace {

// Each input overwrites one scratch file named after the process id, so parallel fuzzers don't
// collide; a normal exit removes it.
std::string scratchPath() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    return (dir / ("kolvex-fuzz-" + std::to_string(getpid()) + ".mp4")).string();
}

}  // namespace

const std::string& inputFile(const uint8_t* data, size_t size) {
    static const std::string path = [] {
        std::string p = scratchPath();
        // atexit takes a plain function pointer, so the lambda cannot capture p and builds the
        // path again.
        std::atexit([] { std::remove(scratchPath().c_str()); });
        return p;
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    // Empty input skips the write; "wb" has already truncated the file to zero bytes.
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path;
}

}  // namespace kolvex::fuzz
