// The whole content of the main window: the sky bar, the header with the two
// main buttons, the completion banner, and the drop zone or the list of rows.
// It owns the queue model for its whole life and is the window's one drop
// target for files and folders.
#pragma once

#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "queue/model.h"

class QLabel;
class QPushButton;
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

    // `arguments` is the process's command line, program first; the paths in
    // it that exist are added once, when the view first appears.
    explicit ContentView(QStringList arguments, QWidget* parent = nullptr);
    ~ContentView() override;

    Model& model() { return *model_; }

    // Opens the chooser and adds what was chosen with one call.
    void pick();
    void setChooser(Chooser chooser) { chooser_ = std::move(chooser); }
    void setReveal(Reveal reveal) { reveal_ = std::move(reveal); }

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
    void setHover(bool hover);
    void scheduleRefresh();
    void refresh();
    bool syncRows();  // false while rows remain to be made
    void restyle();

    std::unique_ptr<Model> model_;
    QStringList arguments_;
    bool appeared_ = false;
    bool hover_ = false;
    bool pending_ = false;
    Chooser chooser_;
    Reveal reveal_;

    QPushButton* addVideos_;
    QPushButton* start_;
    Banner* banner_;
    QStackedWidget* queueArea_;
    DropZone* dropZone_;
    QScrollArea* scroll_;
    RowList* list_;
    QHash<QUuid, ItemRow*> rowOf_;
    QList<ItemRow*> rowOrder_;
};

}  // namespace kolvex::ui
