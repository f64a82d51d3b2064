// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/folder_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queue/model.h"
#include "queue/path_text.h"

namespace kolvex {
namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
           });
}

std::string_view extensionOf(std::string_view name) {
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

bool videoExtension(std::string_view name) {
    static const std::vector<std::string> accepted = [] {
        std::vector<std::string> list;
        for (const QString& ext : Model::videoExt) list.push_back(ext.toStdString());
        return list;
    }();
    const std::string_view ext = extensionOf(name);
    return std::any_of(accepted.begin(), accepted.end(), [&](const std::string& v) { return sameLetters(ext, v); });
}

// The last three components of a path: file, folder, the folder's folder.
struct Place {
    std::string_view name, folder, above;
};

Place placeOf(std::string_view path) {
    Place p;
    std::string_view* parts[] = {&p.name, &p.folder, &p.above};
    for (std::string_view* part : parts) {
        const size_t slash = path.rfind('/');
        *part = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (slash == std::string_view::npos) break;
        path = path.substr(0, slash);
    }
    return p;
}

bool companion(std::string_view path) {
    const Place p = placeOf(path);
    const std::string_view ext = extensionOf(p.name);
    // GoPro's low-resolution proxies (MP4 inside), DJI's, and the .THM
    // thumbnails of GoPro and Canon.
    if (sameLetters(ext, "lrv") || sameLetters(ext, "lrf") || sameLetters(ext, "thm")) return true;
    // A Sony card: PRIVATE/M4ROOT/SUB holds the proxies, THMBNL the thumbnails.
    if (sameLetters(p.folder, "thmbnl")) return true;
    if (sameLetters(p.folder, "sub") && sameLetters(p.above, "m4root")) return true;
    // The proxy folders other cameras and editors write beside the clips.
    return sameLetters(p.folder, "proxy") || sameLetters(p.folder, "proxies");
}

class Search {
public:
    explicit Search(FolderSearch& out) : out_(out) {}

    void folder(int fd, const std::string& path, int depth) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !seen_.emplace(st.st_dev, st.st_ino).second) {
            ::close(fd);
            return;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        std::vector<std::string> subfolders;
        while (const dirent* e = ::readdir(dir)) {
            if (++entries_ > maxEntries) break;
            const std::string_view name = e->d_name;
            if (name == "." || name == ".." || name.starts_with("._")) continue;
            // The entry's type, links followed; the folder's own type saves a
            // stat for most entries.
            bool isFolder = e->d_type == DT_DIR, isFile = e->d_type == DT_REG;
            if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
                if (::fstatat(::dirfd(dir), e->d_name, &st, 0) != 0) continue;
                isFolder = S_ISDIR(st.st_mode);
                isFile = S_ISREG(st.st_mode);
            }
            const std::string full = path + '/' + e->d_name;
            if (isFolder) {
                if (!name.starts_with('.')) subfolders.push_back(e->d_name);
            } else if (isFile) {
                file(full, depth);
            }
        }
        for (const std::string& name : subfolders) {
            const std::string full = path + '/' + name;
            if (depth >= folderSearchDepth && (out_.deeper || probed_ > probeEntries || depth >= 2 * folderSearchDepth))
                continue;
            const int sub = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (sub >= 0) folder(sub, full, depth + 1);
        }
        ::closedir(dir);
    }

    std::vector<std::string> files;

private:
    // Past the depth limit the search only looks for a video to say where it
    // is, as deep again, and gives up after this many files.
    static constexpr int probeEntries = 10'000;
    // A link to a folder is followed (once: the search keeps the folders it
    // has seen), so one to a large tree must not keep the search going for
    // minutes: it stops after this many entries, a few seconds' work.
    static constexpr long maxEntries = 300'000;

    void file(const std::string& full, int depth) {
        if (depth > folderSearchDepth) {
            ++probed_;
            if (!out_.deeper && videoExtension(full) && !companion(full))
                out_.deeper = pathText(full.substr(0, full.rfind('/')));
            return;
        }
        if (companion(full)) {
            ++out_.companions;
            return;
        }
        if (depth == 0 || videoExtension(full)) files.push_back(full);
    }

    FolderSearch& out_;
    std::set<std::pair<dev_t, ino_t>> seen_;
    int probed_ = 0;
    long entries_ = 0;
};

}  // namespace

QString companionsText(int count) {
    return count == 1 ? QStringLiteral("1 proxy or thumbnail left out")
                      : QString::number(count) + QStringLiteral(" proxies and thumbnails left out");
}

QString deeperText(const QString& where) {
    return QStringLiteral("Videos more than %1 folders deep were left out, in %2: add that folder itself.")
        .arg(folderSearchDepth)
        .arg(where);
}

FolderSearch searchFolder(const QString& folder) {
    FolderSearch found;
    std::string root = nativePath(folder);
    while (root.size() > 1 && root.ends_with('/')) root.pop_back();
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return found;
    Search search(found);
    search.folder(fd, root == "/" ? std::string() : root, 0);
    std::vector<std::pair<QList<uint>, QString>> keyed;
    keyed.reserve(search.files.size());
    for (const std::string& path : search.files) {
        QString text = pathText(path);
        keyed.emplace_back(text.normalized(QString::NormalizationForm_C).toUcs4(), std::move(text));
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found.files.reserve(qsizetype(keyed.size()));
    for (auto& [key, path] : keyed) found.files.append(std::move(path));
    return found;
}

}  // namespace kolvex
