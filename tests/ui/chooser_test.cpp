// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QListView>
#include <QTemporaryDir>

#include "queue/support.h"
#include "ui/chooser.h"

namespace kolvex::ui {
namespace {

QStringList listed(QListView* view) {
    QStringList names;
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (model->flags(index) & Qt::ItemIsEnabled) names << index.data().toString();
    }
    names.sort();
    return names;
}

TEST(Chooser, ListsMoviesInAnyCaseAndTakesFilesAndFoldersSelectedTogether) {
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("shots")));
    for (const char* name : {"a.MP4", "b.mov", "c.M4v", "notes.txt", "clip.mkv"}) test::touch(dir.filePath(name));

    VideoChooser dialog;
    dialog.setDirectory(tmp.path());
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::waitFor([&] { return listed(view).size() >= 4; }, 10000));
    test::settle(100);
    EXPECT_EQ(listed(view), (QStringList{"a.MP4", "b.mov", "c.M4v", "shots"}));

    // Ctrl-click a folder and a file, then Open.
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        if (index.data().toString() == QLatin1String("shots") || index.data().toString() == QLatin1String("b.mov"))
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QStringList chosen = dialog.chosen();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{dir.filePath("b.mov"), dir.filePath("shots")}));
}

}  // namespace
}  // namespace kolvex::ui
