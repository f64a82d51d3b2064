// SPDX-License-Identifier: GPL-3.0-or-later
// The sentences and the camera menu of an item row, built from the item alone.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "colour/look.h"
#include "queue/item.h"

namespace kolvex::ui {

// Which camera and look filmed the clip, or what the user chose instead.
QString cameraSentence(const Item& item);
// What the scene guesser saw, or what the user chose instead.
QString sceneSentence(const Item& item);
// The output's file name as shown: the expected one until the conversion is
// done, then the one it really got.
QString outName(const Item& item);
// What the new file is (to be) made as: the item's format by its codec's name,
// "ProRes" for a ProRes source, whose flavour the HEVC choice keeps (the ProRes
// choice keeps 4444).
QString formatText(const Item& item);
// The looks offered in the camera menu: every shipping look, plus the detected
// one at its own place, in declaration order.
std::vector<Look> menuLooks(const Item& item);
// The item's status line: a failure names the file as "this file", not by the
// full path the row's title already shows.
QString statusText(const Item& item);

// What the finished movie left out, one sentence a line, the file named as
// "this file" as in the status line.
QString noteText(const Item& item);

// For each of the paths, the end of its folder that tells it apart from the
// others of the same file name: as many of the folder's last names as it
// takes for every one of them to differ ("…/CARD_A/DCIM/100GOPRO"), or the
// whole folder when it has no more; empty for a file name no other path has.
QStringList telltaleFolders(const QStringList& paths);

// "1 file", "3 files": the count with the word for one or for many.
QString plural(int n, const char* one, const char* many);

// The last path component (the file's name with its extension), as held:
// shownPath() makes it readable.
QString fileName(const QString& path);
// The folder a file is in.
QString folderOf(const QString& path);
// A folder as the user reads it: the home folder shortened to "~", stray
// bytes shown as U+FFFD.
QString displayFolder(const QString& folder);
// Whether the folder's permissions and file system allow new files (a card
// mounted read-only does not). Cheap: asks, creates nothing.
bool canWriteIn(const QString& folder);

}  // namespace kolvex::ui
