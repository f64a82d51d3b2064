// SPDX-License-Identifier: GPL-3.0-or-later
// The whole content of the main window: the sky bar, the header with the two
// main buttons, the completion banner, and the drop zone or the list of rows.
// It owns the queue model for its whole life and is the window's one drop
// target for files and folders.
#pragma once

#include <QHash>
#include <QSet>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "queue/model.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace kolvex::ui {

class Banner;
class DropZone;
class ItemRow;
class RowList;

class ContentView : public QWidget {
    Q_OBJECT
public:
    // The chosen paths, or nullopt when the user cancelled.
    using Chooser = std::function<std::optional<QStringList>(QWidget* parent)>;
    using Reveal = std::function<void(const QStringList& paths)>;
    // The folder the user picked for the new files, or nullopt when cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent)>;
    // What the end of a run that was not stopped plays; by default the
    // desktop's "complete" sound (playCompletionSound).
    using Sound = std::function<void()>;

    // `arguments` is the process's command line, program first; the paths in
    // it that exist are added once, when the view first appears.
    explicit ContentView(QStringList arguments, QWidget* parent = nullptr);
    ~ContentView() override;

    Model& model() { return *model_; }

    // Opens the chooser and adds what was chosen with one call.
    void pick();
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }
    void setFolderChooser(FolderChooser chooser) { folderChooser_ = std::move(chooser); }
    void setCompletionSound(Sound sound) { sound_ = std::move(sound); }

    // Where the new files go: asks for a folder and takes it if new files can
    // be written there (the choice is kept between launches), or says why not.
    void chooseOutputFolder();
    // Back to saving each new file next to its original.
    void saveNextToOriginals();

    // Adds files named on the command line or handed over by a second launch
    // of the program (in the queue's text form; relative ones against the
    // working folder; those that do not exist are left out).
    void open(const QStringList& paths);

    bool hover() const { return hover_; }
    // The rows in list order (rows are made a few at a time, see syncRows).
    QList<ItemRow*> rows() const { return rowOrder_; }

signals:
    // After every call of Model::add made by this view, with its paths.
    void added(const QStringList& paths);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void add(const QStringList& paths);
    void tellSkipped(const Model::Added& added);
    // A notice in the secondary text colour, or in red for a warning.
    void tell(const QString& text, bool warning = false);
    void setOutputFolder(const std::optional<QString>& folder);
    void removeFocusedRow();
    void setHover(bool hover);
    void scheduleRefresh();
    void refresh();
    bool syncRows();  // false while rows remain to be made
    void settleList();
    void restyle();

    std::unique_ptr<Model> model_;
    QStringList arguments_;
    bool appeared_ = false;
    bool hover_ = false;
    bool pending_ = false;
    Chooser chooser_;
    Reveal reveal_;
    FolderChooser folderChooser_;
    Sound sound_;
    Model::Added skipped_;   // what the notice reports, summed while it shows
    ItemPtr shownCurrent_;   // the converting item the list last scrolled to
    bool noticeWarns_ = false;
    bool focusPlaced_ = false;  // the list took the keyboard focus once it first showed
    // The last run, until the next one starts or the finished rows are cleared.
    bool runEnded_ = false;
    bool stopAsked_ = false;    // Stop was pressed during the run
    bool runStopped_ = false;
    int runFailures_ = 0;       // what the run came to, as it ended
    int runLeft_ = 0;
    int runDone_ = 0;
    QSet<QUuid> runItems_;      // the rows of the run as it ended

    QPushButton* addVideos_;
    QPushButton* start_;
    QPushButton* stop_;
    QWidget* options_;       // the line under the header: save choice, run mode and notice
    QComboBox* saveTo_;
    QComboBox* format_;  // what the new files are made as
    QComboBox* runMode_;     // several clips at once, or one at a time
    QLabel* notice_;
    QTimer* noticeTimer_;
    QWidget* listOutline_;   // the drop highlight over a full list
    QWidget* listRing_;      // the focus ring around the list while it has the keyboard focus
    Banner* banner_;
    QStackedWidget* queueArea_;
    DropZone* dropZone_;
    QScrollArea* scroll_;
    RowList* list_;
    QHash<QUuid, ItemRow*> rowOf_;
    QList<ItemRow*> rowOrder_;
    bool hintsStale_ = false;  // rows came or went since their folder hints were given
};

}  // namespace kolvex::ui
