// One queued video in the main window's list: what was found out about it, the
// two choosers that correct it, where the output goes, and how the conversion
// is doing.
#pragma once

#include <QHash>
#include <QWidget>
#include <functional>

#include "queue/item.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kolvex::ui {

class ChooserBox;

class ItemRow : public QWidget {
    Q_OBJECT
public:
    using Reveal = std::function<void(const QStringList& paths)>;

    // `remove` takes the item off the list; `reveal` shows files in the file manager.
    ItemRow(ItemPtr item, bool locked, std::function<void()> remove, Reveal reveal, QWidget* parent = nullptr);

    const ItemPtr& item() const { return item_; }
    bool locked() const { return locked_; }
    void setLocked(bool locked);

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

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    void restyle();

    QWidget* body_;  // holds the lines; the row itself has no layout
    mutable QHash<int, int> heights_;
    ItemPtr item_;
    bool locked_;
    bool changingCamera_ = false;
    bool changingScene_ = false;
    bool pending_ = false;
    std::function<void()> remove_;
    Reveal reveal_;

    QLabel* title_;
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
    QProgressBar* progress_;
    QLabel* outcomeIcon_;
    QLabel* outcome_;
};

}  // namespace kolvex::ui
