// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/chooser.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <algorithm>

namespace kolvex::ui {

VideoChooser::VideoChooser(QWidget* parent) : QFileDialog(parent) {
    setWindowTitle(QStringLiteral("Choose videos or folders"));
    setOption(QFileDialog::DontUseNativeDialog);  // the desktop's dialog cannot pick files and folders at once
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    // Matching ignores letter case, so .MP4 and .Mov are listed too.
    setNameFilters({QStringLiteral("Videos (*.mp4 *.mov *.m4v *.mts *.m2ts)"), QStringLiteral("All files (*)")});
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    setDirectory(QFileInfo(movies).isDir() ? movies : QDir::homePath());
}

void VideoChooser::accept() {
    // One name in the name field, typed or the one selected: taken alone, as
    // what the list has selected may hold the folders the dialog passed
    // through while a path was typed. A folder's path typed there (and
    // Return) is opened instead, as the user is finding their way.
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        QString typed = edit->text().trimmed();
        if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) typed.replace(0, 1, QDir::homePath());
        const QFileInfo path(QDir(directory().absolutePath()).absoluteFilePath(typed));
        if (!typed.isEmpty() && !typed.startsWith(QLatin1Char('"')) && path.exists()) {
            if (!path.isDir() || !typed.contains(QLatin1Char('/'))) {
                chosen_ = {QDir::cleanPath(path.absoluteFilePath())};
                QDialog::accept();
                return;
            }
            setDirectory(path.absoluteFilePath());
            for (auto* view : findChildren<QAbstractItemView*>()) view->clearSelection();
            edit->clear();
            return;
        }
    }
    const QStringList selected = selectedFiles();
    const bool allThere =
        !selected.isEmpty() && std::all_of(selected.begin(), selected.end(), [](const QString& p) { return QFileInfo::exists(p); });
    if (!allThere) {
        QFileDialog::accept();  // typed names, paths to go to
        if (result() == QDialog::Accepted) chosen_ = selectedFiles();
        return;
    }
    chosen_ = selected;
    QDialog::accept();
}

std::optional<QStringList> chooseVideos(QWidget* parent) {
    VideoChooser dialog(parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.chosen();
}

}  // namespace kolvex::ui
