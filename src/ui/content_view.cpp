// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/content_view.h"

#include <QApplication>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QStackedWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/completion_sound.h"
#include "queue/folder_search.h"
#include "queue/path_text.h"
#include "ui/banner.h"
#include "ui/chooser.h"
#include "ui/drop_zone.h"
#include "ui/focus_ring.h"
#include "ui/item_row.h"
#include "ui/list_outline.h"
#include "ui/reveal.h"
#include "ui/row_list.h"
#include "ui/row_text.h"
#include "ui/sky_bar.h"
#include "ui/symbols.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kolvex::ui {

namespace {

// Rows made per turn of the event loop, so a drop of hundreds of files keeps
// the window responsive while their rows appear.
constexpr int rowsPerTurn = 8;

// How long a notice under the header stays.
constexpr int noticeMs = 8000;

// The kept choice of where the new files go: a folder, or empty for next to the originals.
const QString saveFolderKey = QStringLiteral("saveFolder");
const QString severalAtOnceKey = QStringLiteral("severalClipsAtOnce");
// The kept choice of what they are made as: a format's name.
const QString formatKey = QStringLiteral("format");

// "2 files skipped: not a video", or with several reasons
// "3 files skipped: 2 not a video, 1 already in the list".
QString skippedText(const Model::Added& added) {
    const std::pair<int, const char*> reasons[] = {
        {added.notVideo, "not a video"},
        {added.corrected, added.corrected == 1 ? "already a colour-corrected copy" : "already colour-corrected copies"},
        {added.duplicates, "already in the list"},
    };
    QStringList parts;
    for (const auto& [n, reason] : reasons)
        if (n > 0) parts << QLatin1String(reason);
    QString text = plural(added.skipped(), "file skipped: ", "files skipped: ");
    if (parts.size() == 1) return text + parts.first();
    parts.clear();
    for (const auto& [n, reason] : reasons)
        if (n > 0) parts << QString::number(n) + QLatin1Char(' ') + QLatin1String(reason);
    return text + parts.join(QStringLiteral(", "));
}

// New files can really be created in the folder (permissions, a read-only
// card, a full or vanished drive): tried with a temporary file.
bool acceptsNewFiles(const QString& folder) {
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kolvex-color-XXXXXX")));
    return QFileInfo(folder).isDir() && probe.open();
}

std::optional<QString> chooseFolder(QWidget* parent) {
    const QString folder = QFileDialog::getExistingDirectory(parent, QStringLiteral("Save the new files in"));
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

}  // namespace

ContentView::ContentView(QStringList arguments, QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<Model>()),
      arguments_(std::move(arguments)),
      chooser_(chooseVideos),
      reveal_(showInFileManager),
      folderChooser_(chooseFolder),
      sound_(playCompletionSound) {
    setAcceptDrops(true);  // only the view itself: its children pass drops up to it
    setMinimumSize(760, 560);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // 1. Sky bar.
    stack->addWidget(new SkyBar(this));

    // 2. Header.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 12);
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setFixedSize(44, 44);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Kolvex Color"), this);
    QFont titleFont = QApplication::font();
    titleFont.setFamilies({QStringLiteral("Nunito"), QStringLiteral("Quicksand"), QStringLiteral("Cantarell"),
                           titleFont.family()});  // a rounded face where the desktop has one
    titleFont.setPixelSize(22);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* subtitle = namedLabel(QStringLiteral("Drop your videos in. Press Start. Your originals are never changed."),
                           "subtitle", this);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    addVideos_ = plainButton(QStringLiteral("Add videos…"), "addVideos", this);
    start_ = plainButton(QStringLiteral("Start"), "start", this);
    start_->setMinimumWidth(80);
    start_->setDefault(true);
    stop_ = plainButton(QStringLiteral("Stop"), "stop", this);
    stop_->setToolTip(QStringLiteral("Stop converting. The video being converted goes back to waiting; "
                                     "its unfinished new file is removed."));
    header->addWidget(icon);
    header->addLayout(titles, 1);
    header->addWidget(addVideos_);
    header->addWidget(start_);
    header->addWidget(stop_);
    stack->addLayout(header);

    // Under the header: where the new files go, and what was not added.
    options_ = new QWidget(this);
    auto* options = new QHBoxLayout(options_);
    options->setContentsMargins(20, 0, 20, 10);
    options->setSpacing(12);
    saveTo_ = new QComboBox(options_);
    saveTo_->setObjectName(QStringLiteral("saveTo"));
    saveTo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    saveTo_->setMaximumWidth(420);
    saveTo_->setToolTip(QStringLiteral("Where the new files are saved"));
    // Several clips at once (the default) keep the CPUs busy where one
    // conversion leaves them idle; one at a time gives each clip them all.
    runMode_ = new QComboBox(options_);
    runMode_->setObjectName(QStringLiteral("runMode"));
    runMode_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    runMode_->setToolTip(QStringLiteral("How many clips are converted at the same time"));
    runMode_->addItem(QStringLiteral("Convert several clips at once"));
    runMode_->addItem(QStringLiteral("One clip at a time"));
    format_ = new QComboBox(options_);
    format_->setObjectName(QStringLiteral("format"));
    format_->setAccessibleName(QStringLiteral("Format"));
    format_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    format_->setToolTip(QStringLiteral("What the new files are for"));
    for (OutputFormat f : allOutputFormats)
        format_->addItem(QString::fromUtf8(formatTitle(f).data(), qsizetype(formatTitle(f).size())) +
                             QStringLiteral(", ") +
                             QString::fromUtf8(formatPurpose(f).data(), qsizetype(formatPurpose(f).size())),
                         int(f));
    notice_ = namedLabel(QString(), "notice", options_);
    notice_->hide();
    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    options->addWidget(saveTo_, 0, Qt::AlignLeft);
    options->addWidget(format_, 0, Qt::AlignLeft);
    options->addWidget(runMode_, 0, Qt::AlignLeft);
    options->addWidget(notice_, 1);
    options->addStretch(0);  // the menus side by side while the notice is hidden
    stack->addWidget(options_);

    // 3. Completion banner.
    auto* bannerBox = new QWidget(this);
    auto* bannerMargins = new QVBoxLayout(bannerBox);
    bannerMargins->setContentsMargins(20, 0, 20, 10);
    banner_ = new Banner(bannerBox);
    bannerMargins->addWidget(banner_);
    stack->addWidget(bannerBox);

    // 4. Queue area: the drop zone or the list.
    queueArea_ = new QStackedWidget(this);
    auto* dropPage = new QWidget(queueArea_);
    auto* dropMargins = new QVBoxLayout(dropPage);
    dropMargins->setContentsMargins(20, 0, 20, 20);
    dropZone_ = new DropZone(dropPage);
    dropMargins->addWidget(dropZone_);
    queueArea_->addWidget(dropPage);

    scroll_ = new QScrollArea(queueArea_);
    scroll_->setObjectName(QStringLiteral("list"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listPage = new QWidget;
    listPage->setAutoFillBackground(false);
    auto* listMargins = new QVBoxLayout(listPage);
    listMargins->setContentsMargins(20, 0, 20, 20);
    list_ = new RowList(listPage);
    listMargins->addWidget(list_);
    listMargins->addStretch(1);
    scroll_->setWidget(listPage);
    scroll_->viewport()->setAutoFillBackground(false);
    listOutline_ = new ListOutline(scroll_);
    listRing_ = new FocusRing(scroll_);
    queueArea_->addWidget(scroll_);
    stack->addWidget(queueArea_, 1);

    connect(addVideos_, &QPushButton::clicked, this, &ContentView::pick);
    connect(dropZone_->choose, &QPushButton::clicked, this, &ContentView::pick);
    connect(start_, &QPushButton::clicked, this, [this] {
        if (!model_->canStart()) return;
        runEnded_ = stopAsked_ = false;
        model_->start();
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        stopAsked_ = true;
        model_->cancel();
    });
    connect(model_.get(), &Model::runCompleted, this, [this] { sound_(); });
    // After the run: the banner tells what came of it, and a failure is shown.
    connect(model_.get(), &Model::runFinished, this, [this] {
        runEnded_ = true;
        runStopped_ = stopAsked_;
        stopAsked_ = false;
        const auto& items = model_->items();
        runFailures_ = int(std::count_if(items.begin(), items.end(), [](const ItemPtr& i) { return i->failed(); }));
        runLeft_ = int(std::count_if(items.begin(), items.end(), [](const ItemPtr& i) { return i->waiting() && !i->failed(); }));
        runDone_ = model_->justFinished();
        runItems_.clear();
        for (const ItemPtr& item : items) runItems_.insert(item->id());
        scheduleRefresh();
        QMetaObject::invokeMethod(this, [this] {
            const auto& items = model_->items();
            const auto failed = std::find_if(items.begin(), items.end(), [](const ItemPtr& i) { return i->failed(); });
            if (failed == items.end()) return;
            if (ItemRow* row = rowOf_.value((*failed)->id())) scroll_->ensureWidgetVisible(row, 0, 0);
        }, Qt::QueuedConnection);
    });
    connect(saveTo_, &QComboBox::activated, this, [this](int index) {
        if (index == saveTo_->count() - 1) chooseOutputFolder();
        else if (index == 0) saveNextToOriginals();
    });
    connect(runMode_, &QComboBox::activated, this, [this](int index) {
        QSettings().setValue(severalAtOnceKey, index == 0);
        model_->setClipsAtOnce(index == 0 ? 0 : 1);
    });
    connect(format_, &QComboBox::activated, this, [this](int index) {
        const auto f = OutputFormat(format_->itemData(index).toInt());
        QSettings().setValue(formatKey, QString::fromUtf8(formatName(f).data(), qsizetype(formatName(f).size())));
        model_->setOutputFormat(f);
    });
    connect(noticeTimer_, &QTimer::timeout, this, [this] {
        notice_->hide();
        skipped_ = {};
        scheduleRefresh();
    });

    // Keyboard: Ctrl+O adds videos, Delete takes the focused row off the list.
    connect(new QShortcut(QKeySequence::Open, this), &QShortcut::activated, this, [this] {
        if (!model_->running()) pick();
    });
    connect(new QShortcut(QKeySequence::Delete, this), &QShortcut::activated, this, &ContentView::removeFocusedRow);
    connect(banner_->showButton, &QPushButton::clicked, this, [this] {
        QStringList results;
        for (const ItemPtr& item : model_->items())
            if (item->result()) results << *item->result();
        reveal_(results);
    });
    connect(banner_->anotherButton, &QPushButton::clicked, this, [this] {
        runEnded_ = false;
        model_->clearFinished();
        pick();
    });
    // The model's signal comes before its new value is stored: read it later.
    connect(model_.get(), &Model::changed, this, &ContentView::scheduleRefresh, Qt::QueuedConnection);
    connect(&Theme::instance(), &Theme::changed, this, [this] {
        restyle();
        update();
    });

    // The kept run mode, and the kept choice of folder if new files can still be written there.
    const bool several = QSettings().value(severalAtOnceKey, true).toBool();
    runMode_->setCurrentIndex(several ? 0 : 1);
    model_->setClipsAtOnce(several ? 0 : 1);
    const QString kept = QSettings().value(saveFolderKey).toString();
    setOutputFolder(!kept.isEmpty() && canWriteIn(kept) ? std::optional(kept) : std::nullopt);
    // And of the format (HEVC when none, or one this version does not know).
    const OutputFormat format =
        formatNamed(QSettings().value(formatKey).toString().toStdString()).value_or(OutputFormat::hevc);
    model_->setOutputFormat(format);
    format_->setCurrentIndex(format_->findData(int(format)));

    restyle();
    refresh();
}

ContentView::~ContentView() {
    // Rows observe items of the model: they go first.
    qDeleteAll(rowOrder_);
    rowOrder_.clear();
    model_.reset();
}

void ContentView::add(const QStringList& paths) {
    tellSkipped(model_->add(paths));
    emit added(paths);
}

void ContentView::open(const QStringList& paths) {
    QStringList existing;
    for (const QString& path : paths)
        if (pathExists(path))
            if (const std::optional<QString> absolute = absolutePathText(pathBytes(path))) existing << *absolute;
    if (!existing.isEmpty()) add(existing);
}

// Skips of several adds in a row (a drop adds each file on its own) add up in
// one notice while it shows; so do a card's proxies and thumbnails.
void ContentView::tellSkipped(const Model::Added& added) {
    if (added.skipped() == 0 && added.companions == 0 && !added.deeper) {
        if (added.queued == 0 && !notice_->isVisible())
            tell(QStringLiteral("No video files to convert"));
        return;
    }
    skipped_.notVideo += added.notVideo;
    skipped_.corrected += added.corrected;
    skipped_.duplicates += added.duplicates;
    skipped_.companions += added.companions;
    if (added.deeper) skipped_.deeper = added.deeper;
    QStringList parts;
    if (skipped_.skipped() > 0) parts << skippedText(skipped_);
    if (skipped_.companions > 0) parts << companionsText(skipped_.companions);
    if (skipped_.deeper) parts << deeperText(QStringLiteral("“") + displayFolder(*skipped_.deeper) + QStringLiteral("”"));
    tell(parts.join(QStringLiteral(". ")));
}

void ContentView::tell(const QString& text, bool warning) {
    notice_->setText(text);
    noticeWarns_ = warning;
    setTextColour(notice_, warning ? systemRed() : secondaryText());
    notice_->show();
    noticeTimer_->start(noticeMs);
    scheduleRefresh();
}

void ContentView::chooseOutputFolder() {
    const std::optional<QString> folder = folderChooser_(window());
    if (folder && acceptsNewFiles(*folder)) {
        QSettings().setValue(saveFolderKey, *folder);
        setOutputFolder(QDir::cleanPath(*folder));
        return;
    }
    if (folder) {
        skipped_ = {};
        tell(QStringLiteral("New files cannot be saved in “") + displayFolder(*folder) +
                 QStringLiteral("”: the folder is read-only. Please pick another one."),
             true);
    }
    setOutputFolder(model_->outputFolder());  // the choice stands as it was
}

void ContentView::saveNextToOriginals() {
    QSettings().setValue(saveFolderKey, QString());
    setOutputFolder(std::nullopt);
}

// The model's folder and the menu that shows it: next to the originals, the
// chosen folder if there is one, and the entry that picks another.
void ContentView::setOutputFolder(const std::optional<QString>& folder) {
    if (folder != model_->outputFolder()) model_->setOutputFolder(folder);
    const QSignalBlocker block(saveTo_);
    saveTo_->clear();
    saveTo_->addItem(QStringLiteral("Save next to the originals"));
    if (folder) saveTo_->addItem(QStringLiteral("Save in ") + displayFolder(*folder), *folder);
    saveTo_->addItem(QStringLiteral("Choose a folder…"));
    saveTo_->setCurrentIndex(folder ? 1 : 0);
}

void ContentView::removeFocusedRow() {
    QWidget* focus = QApplication::focusWidget();
    const qsizetype i = focus ? std::find_if(rowOrder_.begin(), rowOrder_.end(),
                                             [&](ItemRow* row) { return row == focus || row->isAncestorOf(focus); }) -
                                    rowOrder_.begin()
                              : rowOrder_.size();
    if (i == rowOrder_.size() || !rowOrder_[i]->removable()) return;
    // The keyboard focus moves on to the next row, or the one before.
    if (i + 1 < rowOrder_.size()) rowOrder_[i + 1]->setFocus(Qt::OtherFocusReason);
    else if (i > 0) rowOrder_[i - 1]->setFocus(Qt::OtherFocusReason);
    model_->remove(rowOrder_[i]->item());
}

void ContentView::pick() {
    if (const std::optional<QStringList> chosen = chooser_(window())) add(*chosen);
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    restyle();  // now on its screen: symbols drawn for its pixel density
    open(arguments_.mid(1));
}

namespace {
bool carriesFiles(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}
}  // namespace

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) return event->ignore();
    event->acceptProposedAction();
    setHover(true);
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (carriesFiles(event->mimeData())) event->acceptProposedAction();
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
    setHover(false);
    QWidget::dragLeaveEvent(event);
}

// Each dropped file or folder is added by its own call, on a later turn of the
// event loop, so a large drop returns at once.
void ContentView::dropEvent(QDropEvent* event) {
    setHover(false);
    event->acceptProposedAction();
    if (!event->mimeData()) return;
    for (const QUrl& url : event->mimeData()->urls()) {
        const std::optional<QString> path = localPath(url);  // by its bytes, as the file manager sent them
        if (!path) continue;
        QMetaObject::invokeMethod(this, [this, path = *path] { add({path}); }, Qt::QueuedConnection);
    }
}

// Return presses the default button, Start, when a focused control has no use for it.
void ContentView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!start_->isHidden() && start_->isEnabled()) start_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ContentView::setHover(bool hover) {
    hover_ = hover;
    dropZone_->setHover(hover);
    listOutline_->setVisible(hover);
    listOutline_->raise();
}

void ContentView::scheduleRefresh() { scheduleOnce(this, pending_, &ContentView::refresh); }

namespace {

// Where the finished videos are, in the banner's second line.
QString whereText(const QList<ItemPtr>& items, int n) {
    QSet<QString> elsewhere;
    bool beside = false;
    for (const ItemPtr& item : items) {
        if (!item->result()) continue;
        const QString folder = folderOf(*item->result());
        if (folder == folderOf(item->url())) beside = true;
        else elsewhere.insert(folder);
    }
    if (elsewhere.isEmpty())
        return n == 1 ? QStringLiteral("The new file is next to the original.")
                      : QStringLiteral("The new files are next to the originals.");
    if (elsewhere.size() == 1 && !beside)
        return (n == 1 ? QStringLiteral("The new file is in ") : QStringLiteral("The new files are in ")) +
               displayFolder(*elsewhere.begin()) + QLatin1Char('.');
    return QStringLiteral("The new files are next to their originals or in the folder you chose.");
}

}  // namespace

void ContentView::refresh() {
    const Model& model = *model_;
    const bool empty = model.items().isEmpty();
    addVideos_->setVisible(!empty);
    start_->setVisible(!empty);
    stop_->setVisible(!empty && model.running());
    addVideos_->setEnabled(!model.running());
    start_->setText(model.running() ? QStringLiteral("Working…") : QStringLiteral("Start"));
    start_->setEnabled(model.canStart());
    saveTo_->setVisible(!empty);
    saveTo_->setEnabled(!model.running());
    runMode_->setVisible(!empty);
    runMode_->setEnabled(!model.running());
    format_->setVisible(!empty);
    format_->setEnabled(!model.running());
    options_->setVisible(!empty || !notice_->isHidden());
    // The banner tells what the last run came to, until its finished rows are
    // cleared or all its rows are gone; what was added since does not change it.
    if (runEnded_ && (model.justFinished() < runDone_ ||
                      std::none_of(model.items().begin(), model.items().end(),
                                   [&](const ItemPtr& i) { return runItems_.contains(i->id()); })))
        runEnded_ = false;
    const bool banner = runEnded_ && !model.running() && (model.justFinished() >= 1 || runFailures_ > 0 || runStopped_);
    banner_->parentWidget()->setVisible(banner);
    if (banner)
        banner_->setOutcome(model.justFinished(), runFailures_, runStopped_, runLeft_,
                            whereText(model.items(), model.justFinished()));
    queueArea_->setCurrentIndex(empty ? 0 : 1);
    // Once there is a list, it takes the keyboard focus (unless the user put
    // it elsewhere), so that Return starts rather than pressing "Add videos…".
    if (!empty && !focusPlaced_) {
        focusPlaced_ = true;
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus == addVideos_ || focus == dropZone_->choose || !isAncestorOf(focus)) scroll_->setFocus(Qt::OtherFocusReason);
    }
    if (!syncRows()) scheduleRefresh();
}

bool ContentView::syncRows() {
    const QList<ItemPtr>& items = model_->items();
    QSet<QUuid> live;
    for (const ItemPtr& item : items) live.insert(item->id());
    const bool hadRows = !rowOrder_.isEmpty();
    for (qsizetype i = rowOrder_.size() - 1; i >= 0; --i) {
        ItemRow* row = rowOrder_[i];
        if (live.contains(row->item()->id())) continue;
        rowOf_.remove(row->item()->id());
        rowOrder_.removeAt(i);
        hintsStale_ = true;
        list_->rows->removeWidget(row);
        row->deleteLater();
    }
    // None of the rows is left (the queue was emptied, perhaps refilled at
    // once): the next list starts at its top.
    if (hadRows && rowOrder_.isEmpty()) scroll_->verticalScrollBar()->setValue(0);
    // Showing a row lays out the whole list again, so new rows are shown while
    // the list is hidden, and the list is laid out once for all of them (unless
    // the keyboard focus is in the list, which hiding it would take away).
    const bool batch = rowOf_.size() < items.size() && list_->isVisible() &&
                       !list_->isAncestorOf(QApplication::focusWidget());
    if (batch) list_->hide();
    // Items are only ever appended or removed, so rows keep the items' order.
    int made = 0;
    bool complete = true;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const ItemPtr& item = items[i];
        if (rowOf_.contains(item->id())) continue;
        if (made == rowsPerTurn) {
            complete = false;
            break;
        }
        auto* row = new ItemRow(
            item, model_->running(), [this, item] { model_->remove(item); },
            [this](const QStringList& paths) { reveal_(paths); }, list_);
        connect(row, &ItemRow::heightChanged, this, &ContentView::settleList);
        rowOf_.insert(item->id(), row);
        rowOrder_.insert(i, row);
        list_->rows->insertWidget(int(i), row);
        row->show();
        ++made;
    }
    if (batch) list_->show();
    if (made > 0) {
        hintsStale_ = true;
        settleList();
    }
    if (!complete) return false;
    // Rows of the same file name (GOPR0001.MP4 from two cards) say which folder they are in.
    if (hintsStale_) {
        hintsStale_ = false;
        QStringList paths;
        for (const ItemRow* row : rowOrder_) paths << row->item()->url();
        const QStringList hints = telltaleFolders(paths);
        for (qsizetype i = 0; i < rowOrder_.size(); ++i) rowOrder_[i]->setFolderHint(hints[i]);
    }
    for (ItemRow* row : rowOrder_) {
        row->setLocked(model_->running());
        row->setConverting(model_->converting().contains(row->item()));
        row->setOutputFolder(model_->outputFolder());
    }
    list_->update();
    // The run keeps the row being converted in view as it moves on.
    if (model_->current() != shownCurrent_) {
        shownCurrent_ = model_->current();
        if (ItemRow* row = shownCurrent_ ? rowOf_.value(shownCurrent_->id()) : nullptr)
            scroll_->ensureWidgetVisible(row, 0, 0);
    }
    return true;
}

// New rows get their heights before anything is painted. Left to itself the
// list settles over several turns of the event loop (row, list, page, scroll
// area, each on its own posted request), and frames painted meanwhile show
// the rows squashed into the old page height.
void ContentView::settleList() {
    list_->rows->activate();
    scroll_->widget()->layout()->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scroll_, &request);  // the page takes its height for the width
}

void ContentView::restyle() {
    findChild<QLabel*>(QStringLiteral("appIcon"))->setPixmap(appIconPixmap(44, devicePixelRatioF()));
    start_->setStyleSheet(prominentStyle(accent()));
    setTextColour(findChild<QLabel*>(QStringLiteral("subtitle")), secondaryText());
    setTextColour(notice_, noticeWarns_ ? systemRed() : secondaryText());
    banner_->restyle();
    dropZone_->restyle();
}

}  // namespace kolvex::ui
