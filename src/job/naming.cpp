// SPDX-License-Identifier: GPL-3.0-or-later
#include <limits.h>

#include <filesystem>
#include <system_error>

#include "job/colour_job.h"
#include "platform/files.h"
#include "platform/movie_writer.h"
#include "platform/text.h"

namespace kolvex {

namespace fs = std::filesystem;

namespace {

// <base>_color.mov for i = 1, <base>_color_<i>.mov after that. A stem too
// long for the name to fit in NAME_MAX bytes is shortened (at a UTF-8
// character boundary), so a long name never fails after the conversion.
fs::path candidate(const std::string& src, const std::optional<std::string>& folder, int i) {
    const fs::path source(src);
    const fs::path dir = folder ? fs::path(*folder) : source.parent_path();
    const std::string suffix = "_color" + (i == 1 ? "" : "_" + std::to_string(i)) + ".mov";
    return dir / (utf8Prefix(source.stem().string(), NAME_MAX - suffix.size()) + suffix);
}

}  // namespace

std::string colorOutputURL(const std::string& src, const std::optional<std::string>& folder) {
    for (int i = 1;; ++i) {
        const fs::path path = candidate(src, folder, i);
        std::error_code ec;
        // symlink_status: a dangling link also holds the name.
        if (!fs::exists(fs::symlink_status(path, ec))) return path.string();
    }
}

std::string sourceIdentity(const std::string& src) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(src, ec), ec);
    return ec ? src : resolved.string();
}

std::optional<std::string> existingColorOutput(const std::string& src, const std::optional<std::string>& folder) {
    const std::string identity = sourceIdentity(src);
    for (int i = 1;; ++i) {
        const fs::path path = candidate(src, folder, i);
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
        if (isMovieOf(path.string(), identity)) return path.string();
    }
}

bool isColorOutputStem(std::string_view stem) {
    constexpr std::string_view suffix = "_color";
    if (stem.ends_with(suffix)) return true;
    // "_color_" and a counter of 2 or more, written without leading zeros.
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string_view::npos) return false;
    const std::string_view counter = stem.substr(underscore + 1);
    const bool counts = !counter.empty() && counter.front() != '0' && counter != "1" &&
                        counter.find_first_not_of("0123456789") == std::string_view::npos;
    return counts && stem.substr(0, underscore).ends_with(suffix);
}

}  // namespace kolvex
