// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the analysis tests: a scratch folder and the clip folders.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kolvex::test {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kolvex-analysis-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The folder named by an environment variable (KOLVEX_CLIPS, KOLVEX_MEDIA); empty when unset.
inline std::string envDir(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace kolvex::test
