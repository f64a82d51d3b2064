// SPDX-License-Identifier: GPL-3.0-or-later
// A dropped folder searched the way people mean it: a memory card, a copy of
// one, or a folder of clips. Its subfolders are entered, and the cameras' own
// layouts give their original clips only: proxies and thumbnails are left out
// and counted.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace kolvex {

// How many folders deep a search goes below the folder it was given (a Sony
// card's clips are 3 deep, AVCHD's 4).
inline constexpr int folderSearchDepth = 8;

struct FolderSearch {
    // Full paths, sorted by the code points of their NFC forms: the files
    // with a video's extension, and the folder's own entries of other types
    // (to be counted as such); the other files of its subfolders (a card's
    // index files, sidecars, photos) are passed over.
    QStringList files;
    int companions = 0;               // proxies and thumbnails left out
    std::optional<QString> deeper;    // a folder past the depth limit that holds a video
};

// "3 proxies and thumbnails left out" ("1 proxy or thumbnail left out").
QString companionsText(int count);
// What the search says of videos past its depth, with `where` the folder as
// shown to the user.
QString deeperText(const QString& where);

// Searches `folder` into its subfolders, folderSearchDepth deep. Left out:
// hidden folders (.kolvex-farm among them), the AppleDouble "._NAME" files a
// Mac leaves on a card, what is not a regular file, and what a camera writes
// beside its clips for previews: GoPro's .LRV and DJI's .LRF proxies, .THM
// thumbnails, a Sony card's SUB proxies and THMBNL pictures, the clips of a
// PROXY folder. A
// folder reached again (through a link) is searched once. Folders that
// cannot be listed give nothing.
FolderSearch searchFolder(const QString& folder);

}  // namespace kolvex
