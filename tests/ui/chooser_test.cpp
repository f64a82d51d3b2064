// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <QTemporaryDir>

#include "byte_names.h"
#include "queue/support.h"
#include "queue/model.h"
#include "ui/chooser.h"

namespace kolvex::ui {
namespace {

// Drives the video chooser dialog as a user would and checks which paths it hands back. Each test
// builds a temporary folder, points the dialog at it, then either selects rows in the dialog's
// list view or types into its name field, and reads the outcome from result() and chosen(). The
// child widgets are found by object name, so a renamed widget fails the null check before it is
// used. This helper returns the enabled entries under the view's root, sorted so that comparisons
// don't depend on the model's row order.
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
    // The directory is read in the background, so the rows arrive some time after setDirectory().
    // Waiting for at least four, then pausing, gives an unwanted fifth entry such as clip.mkv time
    // to turn up and fail the exact comparison.
    ASSERT_TRUE(test::waitFor([&] { return listed(view).size() >= 4; }, 10000));
    test::settle(100);
    EXPECT_EQ(listed(view), (QStringList{"a.MP4", "b.mov", "c.M4v", "shots"}));

    // Ctrl-click a folder and a file, then Open.
    const QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
        const QModelIndex index = model->index(row, 0, view->rootIndex());
        // Select without Clear adds to the selection, so the second match keeps the first one
        // selected.
        if (index.data().toString() == QLatin1String("shots") || index.data().toString() == QLatin1String("b.mov"))
            view->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QStringList chosen = dialog.chosen();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{dir.filePath("b.mov"), dir.filePath("shots")}));
}

// A folder's path typed into the name field with Return is opened, not
// queued; a file's path typed there is taken alone.
TEST(Chooser, ATypedFolderIsOpenedAndATypedFileTaken) {
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("shots")));
    test::touch(dir.filePath("shots/a.mp4"));

    VideoChooser dialog;
    dialog.setDirectory(tmp.path());
    dialog.show();
    auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    // The second path is relative: with a temporary folder named T it reads ../T/shots, which goes
    // up from T and back down into it.
    for (const QString& typed : {dir.filePath("shots"), QStringLiteral("..") + QLatin1Char('/') + dir.dirName() +
                                                            QStringLiteral("/shots")}) {
        SCOPED_TRACE(typed.toStdString());
        // The pass before left the dialog inside shots, where ../T/shots would mean T/T/shots,
        // which does not exist.
        dialog.setDirectory(tmp.path());
        edit->clear();
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        // Rejected is also the result of a dialog that has not been closed yet, so it is the
        // visibility check above that shows the dialog is still open.
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(dialog.directory().absolutePath(), QDir(dir.filePath("shots")).absolutePath());
        EXPECT_TRUE(dialog.chosen().isEmpty());
    }
    edit->clear();
    QTest::keyClicks(edit, dir.filePath("shots/a.mp4"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosen(), QStringList{dir.filePath("shots/a.mp4")});
}

// Qt's dialog cannot list a name that is not UTF-8 (it reads it as U+FFFD and
// finds no such file); the folder that holds it can be chosen, and its files
// are then listed by their own bytes.
TEST(Chooser, AFolderChosenGivesANameThatIsNotUtf8ByItsBytes) {
    test::ByteNamedDir tmp;
    const QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("card")));
    const QString clip = test::copyClipAs(QStringLiteral("h264_aac.mp4"), QDir(dir.filePath("card")), test::latin1Name);

    VideoChooser dialog;
    dialog.setDirectory(tmp.path());
    auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(view, nullptr);
    // With card as the only entry, row 0 below is certain to be that folder.
    ASSERT_TRUE(test::waitFor([&] { return listed(view).size() == 1; }, 10000));
    view->selectionModel()->select(view->model()->index(0, 0, view->rootIndex()),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosen(), QStringList{dir.filePath("card")});
    // The dialog returns just the folder; videoFiles() turns it into the clip's path, which must
    // equal the one the copy returned.
    EXPECT_EQ(Model::videoFiles(dialog.chosen()), QStringList{clip});
}

}  // namespace
}  // namespace kolvex::ui
