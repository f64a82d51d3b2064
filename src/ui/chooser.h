// SPDX-License-Identifier: GPL-3.0-or-later
// The file chooser: several videos and folders at once.
#pragma once

#include <QFileDialog>
#include <QStringList>
#include <optional>

namespace kolvex::ui {

// Qt's own (not the desktop's) file dialog, which lists folders and the movie
// types. Files and folders may be selected together with Ctrl or Shift; Open
// takes the whole selection, folders included. Double-click enters a folder.
class VideoChooser : public QFileDialog {
    Q_OBJECT
public:
    explicit VideoChooser(QWidget* parent = nullptr);
    // What the user chose, in the order the dialog lists it.
    const QStringList& chosen() const { return chosen_; }

    void accept() override;

private:
    QStringList chosen_;
};

// Runs the chooser modally: the chosen paths, or nullopt when cancelled.
std::optional<QStringList> chooseVideos(QWidget* parent);

}  // namespace kolvex::ui
