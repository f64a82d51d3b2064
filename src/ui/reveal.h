// SPDX-License-Identifier: GPL-3.0-or-later
// Shows files selected in the desktop's file manager.
#pragma once

#include <QStringList>

namespace kolvex::ui {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems) to open and
// select the given files; without one, opens each of their folders once.
void showInFileManager(const QStringList& paths);

}  // namespace kolvex::ui
