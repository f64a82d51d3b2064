// SPDX-License-Identifier: GPL-3.0-or-later
// One queued video in the main window's list: what was found out about it, the
// two choosers that correct it, where the output goes, and how the conversion
// is doing.
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>
#include <optional>

#include "queue/item.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kolvex::ui {

class ChooserBox;
class PreviewPair;

class ItemRow : public QWidget {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QStringList& paths)>;

    // `remove` takes the item off the list; `reveal` shows files in the file manager.
    ItemRow(ItemPtr item, bool locked, std::function<void()> remove, Reveal reveal, QWidget* parent = nullptr);

    const ItemPtr& item() const { return item_; }
    // True during a run: the choosers can no longer be changed.
    bool locked() const { return locked_; }
    void setLocked(bool locked);
    // True while this row's item is being converted: it cannot be removed.
    bool converting() const { return converting_; }
    void setConverting(bool converting);
    // Where the new file goes: the chosen folder, or none for next to the original.
    void setOutputFolder(const std::optional<QString>& folder);
    // The end of the source's folder that tells this row from others of the
    // same file name (see telltaleFolders); empty: none is shown.
    void setFolderHint(const QString& hint);
    // The Remove button is offered now.
    bool removable() const;

    bool changingCamera() const { return changingCamera_; }
    bool changingScene() const { return changingScene_; }

    // Reads the item and shows it; called on a later turn of the event loop
    // after every change of the item (its signal comes before the new value).
    void refresh();

    // The row keeps the heights it has computed for a width until its content
    // changes, so the list's layout does not wrap the text of every row again
    // whenever one row changes or a new one appears.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The row's content now needs another height at its width: the list
    // should lay it out again before the next frame.
    void heightChanged();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    void restyle();

    QWidget* body_;  // holds the lines; the row itself has no layout
    mutable QHash<int, int> heights_;
    ItemPtr item_;
    bool locked_;
    bool converting_ = false;
    std::optional<QString> outputFolder_;
    QString folderHint_;
    std::optional<bool> sourceWritable_;  // checked once, when first needed
    bool changingCamera_ = false;
    bool changingScene_ = false;
    bool pending_ = false;
    std::function<void()> remove_;
    Reveal reveal_;

    QLabel* title_;
    QLabel* folder_;
    QPushButton* showInFinder_;
    QPushButton* remove_button_;
    QLabel* cameraIcon_;
    QLabel* cameraSentence_;
    QPushButton* cameraChange_;
    ChooserBox* cameraChooser_;
    QComboBox* lookMenu_;
    QWidget* untestedNote_;
    QLabel* untestedIcon_;
    QLabel* untestedText_;
    QLabel* sceneIcon_;
    QLabel* sceneSentence_;
    QPushButton* sceneChange_;
    ChooserBox* sceneChooser_;
    QButtonGroup* sceneButtons_;
    QWidget* segments_;
    QLabel* sceneExplain_;
    QLabel* saveLine_;
    QLabel* readOnlyNote_;
    QProgressBar* progress_;
    QLabel* outcomeIcon_;
    QLabel* outcome_;
    QLabel* notes_;
    PreviewPair* preview_;
};

}  // namespace kolvex::ui
