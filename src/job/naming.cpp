#include <filesystem>
#include <system_error>

#include "job/colour_job.h"

namespace kolvex {

namespace fs = std::filesystem;

std::string colorOutputURL(const std::string& src, const std::optional<std::string>& folder) {
    const fs::path source(src);
    const std::string base = source.stem().string() + "_color";
    const fs::path dir = folder ? fs::path(*folder) : source.parent_path();
    for (int i = 1;; ++i) {
        const fs::path candidate = dir / (base + (i == 1 ? "" : "_" + std::to_string(i)) + ".mov");
        std::error_code ec;
        // symlink_status: a dangling link also holds the name.
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
    }
}

}  // namespace kolvex
