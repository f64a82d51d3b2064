#include <filesystem>
#include <system_error>

#include "job/colour_job.h"

namespace kolvex {

namespace fs = std::filesystem;

namespace {

// <base>_color.mov for i = 1, <base>_color_<i>.mov after that.
fs::path candidate(const std::string& src, const std::optional<std::string>& folder, int i) {
    const fs::path source(src);
    const fs::path dir = folder ? fs::path(*folder) : source.parent_path();
    return dir / (source.stem().string() + "_color" + (i == 1 ? "" : "_" + std::to_string(i)) + ".mov");
}

}  // namespace

std::string plainColorOutputURL(const std::string& src, const std::optional<std::string>& folder) {
    return candidate(src, folder, 1).string();
}

std::string colorOutputURL(const std::string& src, const std::optional<std::string>& folder) {
    for (int i = 1;; ++i) {
        const fs::path path = candidate(src, folder, i);
        std::error_code ec;
        // symlink_status: a dangling link also holds the name.
        if (!fs::exists(fs::symlink_status(path, ec))) return path.string();
    }
}

}  // namespace kolvex
