// SPDX-License-Identifier: GPL-3.0-or-later
#include "snapshot.h"

#include <QCryptographicHash>
#include <atomic>
#include <fstream>

namespace kolvex::test {

namespace fs = std::filesystem;

namespace {

// Records a folder tree as a map from relative path to kind, size and hash, and compares two such
// records. One comparison walks the earlier record and the other the later one, so a renamed file
// shows up in both, as gone and as new. This counter adds up the unchanged files over every
// comparison in the program.
std::atomic<long> unchangedFiles{0};

// Reads in pieces of 64 KiB, so large clips are not held in memory. The last, shorter read fails
// but still counts through gcount.
std::string sha256Of(const fs::path& file) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::ifstream in(file, std::ios::binary);
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) hash.addData(QByteArrayView(buf, in.gcount()));
    return hash.result().toHex().toStdString();
}

}  // namespace

Snapshot snapshot(const fs::path& root) {
    Snapshot snap;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        Entry e;
        const fs::file_status status = it->symlink_status();
        if (fs::is_symlink(status)) {
            it.disable_recursion_pending();  // never followed, also when it loops
            e.kind = 'l';
            e.sha256 = fs::read_symlink(p).string();
        } else if (fs::is_directory(status)) {
            e.kind = 'd';
        } else if (fs::is_regular_file(status)) {
            e.kind = 'f';
            e.size = fs::file_size(p);
            // The hash reveals an edit that keeps the size. Times and permissions are not
            // recorded, so changing them alone goes unnoticed.
            e.sha256 = sha256Of(p);
        }
        snap[p.lexically_relative(root).string()] = e;  // relative() would follow links
    }
    return snap;
}

std::vector<std::string> changed(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : before) {
        const auto it = after.find(path);
        // The test for a missing path must come first, since the end iterator cannot be
        // dereferenced.
        if (it == after.end() || !(it->second == entry))
            paths.push_back(path);
        else if (entry.kind == 'f')
            ++unchangedFiles;
    }
    return paths;
}

std::vector<std::string> added(const Snapshot& before, const Snapshot& after) {
    std::vector<std::string> paths;
    for (const auto& [path, entry] : after)
        if (!before.contains(path)) paths.push_back(path);
    return paths;
}

long filesCheckedUnchanged() { return unchangedFiles; }

}  // namespace kolvex::test
