// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz input as a real file, for code that takes a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kolvex::fuzz {

// Writes the bytes to this process's own scratch file (in memory when /dev/shm
// exists) and returns its path. The file is rewritten on every call.
const std::string& inputFile(const uint8_t* data, size_t size);

}  // namespace kolvex::fuzz
