// SPDX-License-Identifier: GPL-3.0-or-later
// What a folder tree holds, to prove that a run touched nothing but its output.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kolvex::test {

struct Entry {
    char kind = '?';            // 'f' file, 'd' folder, 'l' symlink
    std::uintmax_t size = 0;
    std::string sha256;         // files: content; symlinks: the link text
    bool operator==(const Entry&) const = default;
};

// Relative path (raw bytes) → entry, recursively, symlinks not followed.
using Snapshot = std::map<std::string, Entry>;

Snapshot snapshot(const std::filesystem::path& root);

// Entries of `before` that are gone or differ in `after`.
std::vector<std::string> changed(const Snapshot& before, const Snapshot& after);
// Entries of `after` that `before` did not have.
std::vector<std::string> added(const Snapshot& before, const Snapshot& after);

// Files compared unchanged by changed() so far in this test program.
long filesCheckedUnchanged();

}  // namespace kolvex::test
