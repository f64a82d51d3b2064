// SPDX-License-Identifier: GPL-3.0-or-later
// The hostile and broken files every entry point must survive, and what each
// must come to: a clear error, a conversion, or either of the two.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kolvex::test {

enum class Outcome { fails, converts, either };

struct HostileFile {
    std::string label;
    std::string name;                    // file name, raw bytes
    std::function<std::string()> bytes;  // its content
    Outcome expected;
    std::string output = {};             // the output's name when not "<base>_color.mov"
    std::string error = {};              // what a failure's message must say, when something particular
};

const std::vector<HostileFile>& hostileFiles();

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// The name of the file's output: "<base>_color.mov" unless it says otherwise.
std::string outputName(const HostileFile& f);

}  // namespace kolvex::test
