// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/item_row.h"

#include <QButtonGroup>
#include <QEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "queue/path_text.h"
#include "ui/preview_pair.h"
#include "ui/row_text.h"
#include "ui/symbols.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kolvex::ui {

namespace {

// Shows one queued video as a row: its title, camera and scene lines with choosers that fold open,
// the save line, and progress or outcome. The constructor builds the widgets once inside body_;
// afterwards refresh() rewrites texts and visibility from the item and the row's own flags, and
// ends with restyle() for colours and pictures. The choosers write to the item, and its changed
// signal leads back to refresh(). The row sizes body_ by hand and answers height questions from
// heights_, a cache that must be emptied when the content changes.
constexpr int symbolSize = 18;

// The fixed size reserves the space before restyle() or refresh() sets a picture, so the text
// beside it does not shift.
QLabel* symbolLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedSize(symbolSize, symbolSize);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Style sheets are costly to apply; progress reports come often.
void applySheet(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Passes the length along because a string_view need not end in a null character.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

// Builds the widgets a row may ever show, with the optional ones left for refresh() to show or
// hide. Texts that depend on the item's state start out empty and are filled by the refresh() at
// the end, which therefore has to come after all widgets exist.
ItemRow::ItemRow(ItemPtr item, bool locked, std::function<void()> remove, Reveal reveal, QWidget* parent)
    : QWidget(parent), body_(new QWidget(this)), item_(std::move(item)), locked_(locked), remove_(std::move(remove)), reveal_(std::move(reveal)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The labels wrap, so a narrower row needs more height. Without this flag the surrounding
    // layout would not ask heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A row can hold the keyboard focus (Tab, or a click on it), so that
    // Delete knows which row to take off the list.
    setFocusPolicy(Qt::StrongFocus);
    body_->installEventFilter(this);
    // The before/after pictures in the row's left margin, the lines beside them.
    auto* columns = new QHBoxLayout(body_);
    columns->setContentsMargins(12, 7, 12, 7);
    columns->setSpacing(14);
    preview_ = new PreviewPair(item_, body_);
    columns->addWidget(preview_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    columns->addLayout(lines, 1);

    // 1. Title line.
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    // The file name is set once here; refresh() does not touch the title.
    title_ = wrappingLabel(breakable(shownPath(fileName(item_->url()))), body_);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(headline());
    showInFinder_ = plainButton(QStringLiteral("Show in Folder"), "showInFinder", body_);
    remove_button_ = plainButton(QStringLiteral("Remove"), "remove", body_);
    remove_button_->setToolTip(QStringLiteral("Take this video off the list. The file on your computer is not touched."));
    titleLine->addWidget(title_, 1);
    titleLine->addWidget(showInFinder_);
    titleLine->addWidget(remove_button_);
    lines->addLayout(titleLine);
    folder_ = namedLabel(QString(), "folder", body_);
    folder_->setFont(caption());
    lines->addWidget(folder_);

    // 2. Camera line, 3. camera chooser.
    auto* cameraLine = new QHBoxLayout;
    cameraLine->setSpacing(6);
    cameraIcon_ = symbolLabel(body_);
    cameraSentence_ = wrappingLabel(QString(), body_);
    cameraSentence_->setObjectName(QStringLiteral("cameraSentence"));
    cameraChange_ = plainButton(QStringLiteral("Change"), "cameraChange", body_);
    cameraLine->addWidget(cameraIcon_, 0, Qt::AlignTop);
    cameraLine->addWidget(cameraSentence_, 1);
    cameraLine->addWidget(cameraChange_, 0, Qt::AlignTop);
    lines->addLayout(cameraLine);

    cameraChooser_ = new ChooserBox(24, body_);
    cameraChooser_->setObjectName(QStringLiteral("cameraChooser"));
    cameraChooser_->setFont(callout());
    cameraChooser_->box()->addWidget(wrappingLabel(
        QStringLiteral("Only change this if you switched on a “Log” or “flat” mode on your camera. Those videos look "
                       "grey and washed out straight from the camera. Pick the camera and mode you used."),
        cameraChooser_));
    auto* menuLine = new QHBoxLayout;
    menuLine->setSpacing(8);
    auto* menuTitle = new QLabel(QStringLiteral("This video was filmed in:"), cameraChooser_);
    lookMenu_ = new QComboBox(cameraChooser_);
    lookMenu_->setObjectName(QStringLiteral("lookMenu"));
    lookMenu_->setMaximumWidth(520);
    lookMenu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    menuTitle->setBuddy(lookMenu_);
    untestedNote_ = new QWidget(cameraChooser_);
    untestedNote_->setObjectName(QStringLiteral("untestedNote"));
    auto* note = new QHBoxLayout(untestedNote_);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(4);
    untestedIcon_ = new QLabel(untestedNote_);
    untestedText_ = new QLabel(QStringLiteral("Not tested with real videos yet"), untestedNote_);
    untestedText_->setFont(caption());
    note->addWidget(untestedIcon_);
    note->addWidget(untestedText_);
    menuLine->addWidget(menuTitle);
    menuLine->addWidget(lookMenu_);
    menuLine->addWidget(untestedNote_);
    menuLine->addStretch(1);
    cameraChooser_->box()->addLayout(menuLine);
    lines->addWidget(cameraChooser_);

    // 4. Scene line, 5. scene chooser.
    auto* sceneLine = new QHBoxLayout;
    sceneLine->setSpacing(6);
    sceneIcon_ = symbolLabel(body_);
    sceneSentence_ = wrappingLabel(QString(), body_);
    sceneSentence_->setObjectName(QStringLiteral("sceneSentence"));
    sceneChange_ = plainButton(QStringLiteral("Change"), "sceneChange", body_);
    sceneLine->addWidget(sceneIcon_, 0, Qt::AlignTop);
    sceneLine->addWidget(sceneSentence_, 1);
    sceneLine->addWidget(sceneChange_, 0, Qt::AlignTop);
    lines->addLayout(sceneLine);

    sceneChooser_ = new ChooserBox(24, body_);
    sceneChooser_->setObjectName(QStringLiteral("sceneChooser"));
    sceneChooser_->setFont(callout());
    auto* segmentLine = new QHBoxLayout;
    segmentLine->setSpacing(10);
    auto* question = new QLabel(QStringLiteral("What did you film?"), sceneChooser_);
    QFont bold = callout();
    bold.setBold(true);
    question->setFont(bold);
    segments_ = new QWidget(sceneChooser_);
    segments_->setMaximumWidth(240);
    auto* segmentBox = new QHBoxLayout(segments_);
    segmentBox->setContentsMargins(0, 0, 0, 0);
    segmentBox->setSpacing(0);
    // The exclusive group keeps one scene checked at a time and links buttons to scenes by id.
    sceneButtons_ = new QButtonGroup(this);
    sceneButtons_->setExclusive(true);
    for (Scene scene : allScenes) {
        const bool snow = scene == Scene::snow;
        auto* segment = plainButton(snow ? QStringLiteral("Snow / ski") : QStringLiteral("Everyday"),
                               snow ? "snow" : "everyday", segments_);
        segment->setCheckable(true);
        // The style sheet in restyle() selects on this property to round the outer corners of the
        // first and last button.
        segment->setProperty("segment", snow ? "last" : "first");
        // The id is the scene's number: idClicked turns it back into a Scene, and refresh() uses
        // it to find the button to check.
        sceneButtons_->addButton(segment, int(scene));
        segmentBox->addWidget(segment);
    }
    segmentLine->addWidget(question);
    segmentLine->addWidget(segments_, 1);
    segmentLine->addStretch(0);
    sceneChooser_->box()->addLayout(segmentLine);
    sceneExplain_ = wrappingLabel(
        QStringLiteral("Everyday works for most videos: people, cities, nature, indoors. It keeps the mood of the light, "
                       "so a sunset stays warm. Pick Snow / ski when there is lots of snow: it makes the snow clean "
                       "white instead of blue or grey."),
        sceneChooser_);
    sceneChooser_->box()->addWidget(sceneExplain_);
    lines->addWidget(sceneChooser_);

    // 6. Save line.
    saveLine_ = wrappingLabel(QString(), body_);
    saveLine_->setObjectName(QStringLiteral("saveLine"));
    saveLine_->setFont(callout());
    // Indents the text by 24, the symbol's 18 plus the line spacing of 6, so that it starts under
    // the camera and scene sentences.
    saveLine_->setContentsMargins(24, 0, 0, 0);
    lines->addWidget(saveLine_);
    readOnlyNote_ = wrappingLabel(
        QStringLiteral("The new file cannot be saved next to the original: its folder is read-only (a locked memory "
                       "card?). Choose a folder for the new files at the top of the window."),
        body_);
    readOnlyNote_->setObjectName(QStringLiteral("readOnlyNote"));
    readOnlyNote_->setFont(caption());
    readOnlyNote_->setContentsMargins(24, 0, 0, 0);
    lines->addWidget(readOnlyNote_);

    // 7. Progress bar, 8. outcome line.
    progress_ = new QProgressBar(body_);
    progress_->setObjectName(QStringLiteral("progress"));
    // Thousandths of the whole, so that a long conversion moves the bar in finer steps than
    // percent would.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(6);
    lines->addWidget(progress_);

    auto* outcomeLine = new QHBoxLayout;
    outcomeLine->setSpacing(6);
    outcomeIcon_ = symbolLabel(body_);
    outcome_ = wrappingLabel(QString(), body_);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcomeLine->addWidget(outcomeIcon_, 0, Qt::AlignVCenter);
    outcomeLine->addWidget(outcome_, 1);
    lines->addLayout(outcomeLine);
    // What the finished movie left out of the source (a timecode it could not keep, …).
    notes_ = namedLabel(QString(), "notes", body_);
    notes_->setFont(caption());
    notes_->setContentsMargins(symbolSize + 6, 0, 0, 0);
    lines->addWidget(notes_);

    // The result is looked up at the click, not when connecting, since the item may have none yet.
    // An empty callback is skipped, as calling an empty std::function throws.
    connect(showInFinder_, &QPushButton::clicked, this, [this] {
        if (item_->result() && reveal_) reveal_({*item_->result()});
    });
    connect(remove_button_, &QPushButton::clicked, this, [this] {
        if (remove_) remove_();
    });
    // Opening or closing a chooser changes only this row's view, not the item, so no changed
    // signal can be counted on and the row refreshes itself.
    connect(cameraChange_, &QPushButton::clicked, this, [this] {
        changingCamera_ = !changingCamera_;
        refresh();
    });
    connect(sceneChange_, &QPushButton::clicked, this, [this] {
        changingScene_ = !changingScene_;
        refresh();
    });
    // QComboBox::activated comes only from a choice by the user, so the index that refresh() sets
    // in code does not write back to the item. The entry's data holds the Look as a number, which
    // does not depend on its place in the menu.
    connect(lookMenu_, &QComboBox::activated, this, [this](int index) {
        const QVariant look = lookMenu_->itemData(index);
        if (look.isValid()) item_->setLook(Look(look.toInt()));
    });
    // idClicked likewise reports clicks only; setChecked() in refresh() does not reach setScene().
    connect(sceneButtons_, &QButtonGroup::idClicked, this, [this](int id) { item_->setScene(Scene(id)); });
    // Queued, so the row reacts from the event loop after the code that changed the item has moved
    // on, not in the middle of that change.
    connect(item_.get(), &Item::changed, this, &ItemRow::scheduleRefresh, Qt::QueuedConnection);
    connect(&Theme::instance(), &Theme::changed, this, &ItemRow::scheduleRefresh);

    refresh();
}

// Layouts ask for the same widths again and again, and measuring wrapped text is slow, so the
// answer is kept for each width. It holds only until the content changes; a change that leaves
// heights_ filled would give the row an outdated height.
int ItemRow::heightForWidth(int width) const {
    if (const auto found = heights_.constFind(width); found != heights_.constEnd()) return *found;
    const int height = body_->layout()->totalHeightForWidth(width);
    heights_.insert(width, height);
    return height;
}

// The height the row takes at its width (or, before it has one, at the width it prefers).
QSize ItemRow::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : body_->sizeHint().width();
    return {body_->sizeHint().width(), heightForWidth(width)};
}

// The row has no layout of its own to derive a minimum from, so it passes on that of the body.
QSize ItemRow::minimumSizeHint() const { return body_->minimumSizeHint(); }

bool ItemRow::event(QEvent* event) {
    // The body's content changed (text, a chooser opened): heights are stale.
    if (event->type() == QEvent::LayoutRequest) {
        heights_.clear();
        // Tells the surrounding layout to ask for the size again; clearing the cache alone would
        // not make it do so.
        updateGeometry();
        // The row may keep its size, in which case no resize event comes to place the body.
        body_->setGeometry(rect());
    }
    return QWidget::event(event);
}

// The body tells the row of its changes only while the row is visible; rows
// made while the list is hidden are polished (fonts, styles) later, and their
// heights must follow then too, or the list lays them out squashed.
bool ItemRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::LayoutRequest) {
        heights_.clear();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

void ItemRow::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(focusRing(), 2));
    // The 2-wide line is centred 3 in from the edge, so it covers the strip from 2 to 4 and is not
    // cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 8, 8);
}

void ItemRow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // paintEvent() draws the ring only with the focus, so gaining it needs a repaint, and losing
    // it needs one to wipe the ring.
    update();
}

void ItemRow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void ItemRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // No layout manages the body, so it has to be fitted to the row at each resize.
    body_->setGeometry(rect());
}

// Locking takes away the Change buttons and disables the choosers, but leaves Remove alone, which
// depends on setConverting(). An unchanged value returns early, as a refresh touches the whole
// row.
void ItemRow::setLocked(bool locked) {
    if (locked == locked_) return;
    locked_ = locked;
    refresh();
}

void ItemRow::setConverting(bool converting) {
    if (converting == converting_) return;
    converting_ = converting;
    refresh();
}

// No folder means next to the original. The choice affects the save line and the read-only note of
// an unfinished row; a finished one shows where its file really went.
void ItemRow::setOutputFolder(const std::optional<QString>& folder) {
    if (folder == outputFolder_) return;
    outputFolder_ = folder;
    refresh();
}

// An empty hint hides the folder line.
void ItemRow::setFolderHint(const QString& hint) {
    if (hint == folderHint_) return;
    folderHint_ = hint;
    refresh();
}

// Only the converting row is held back: a locked row that is still waiting, or already finished,
// can be taken off the list.
bool ItemRow::removable() const { return !converting_; }

// Changes signalled by the item or the theme come through here. The setters and the Change buttons
// call refresh() directly, so their effect shows at once.
void ItemRow::scheduleRefresh() { scheduleOnce(this, pending_, &ItemRow::refresh); }

// Sets what depends on the theme. It also reads the item, for the scene symbol and the bar's
// colour, which is why refresh() calls it every time and not only after a theme change.
void ItemRow::restyle() {
    const QColor tint = accent();
    const QColor secondary = secondaryText();
    const qreal dpr = devicePixelRatioF();
    cameraIcon_->setPixmap(symbol(Symbol::cameraCircleFill, tint, symbolSize, dpr));
    sceneIcon_->setPixmap(symbol(item_->scene() == Scene::snow ? Symbol::snowflakeCircleFill : Symbol::sunMaxCircleFill,
                                 tint, symbolSize, dpr));
    remove_button_->setIcon(QIcon(symbol(Symbol::xmarkCircle, palette().color(QPalette::ButtonText), 16, dpr)));
    untestedIcon_->setPixmap(symbol(Symbol::exclamationmarkTriangle, systemOrange(), 14, dpr));
    setTextColour(untestedText_, systemOrange());
    setTextColour(sceneExplain_, secondary);
    setTextColour(saveLine_, secondary);
    setTextColour(folder_, secondary);
    setTextColour(notes_, secondary);
    setTextColour(readOnlyNote_, systemOrange());

    const QColor on = textOn(tint);
    const QColor line = palette().color(QPalette::Mid);
    // The last button has no left border, so the two share a single line between them. The checked
    // one takes the accent colour for fill and border alike.
    applySheet(segments_, 
        QStringLiteral("QPushButton { border: 1px solid %1; padding: 3px 10px; background: %2; }"
                       "QPushButton[segment=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
                       "QPushButton[segment=\"last\"] { border-left: none; border-top-right-radius: 6px;"
                       " border-bottom-right-radius: 6px; }"
                       "QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(cssColour(line), cssColour(palette().color(QPalette::Button)), cssColour(tint), cssColour(on)));

    // Failure is tested first, so it wins over a result; an item with neither gets the accent
    // colour.
    const QColor bar = item_->failed() ? systemRed() : item_->result() ? doneGreen() : tint;
    QColor groove = palette().color(QPalette::WindowText);
    // A faint tint of the text colour stands out from both light and dark backgrounds.
    groove.setAlphaF(0.12f);
    applySheet(progress_, QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                            "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                                 .arg(cssColour(groove), cssColour(bar)));
}

// Brings the whole row in line with the item and the row's flags, whatever changed. It may run
// often during a conversion, so costly steps (refilling the menu, testing the folder, applying
// style sheets) are done only when needed.
void ItemRow::refresh() {
    const Item& item = *item_;
    const bool done = item.result().has_value();

    folder_->setText(QStringLiteral("In ") + breakable(folderHint_));
    folder_->setVisible(!folderHint_.isEmpty());
    showInFinder_->setVisible(done);
    remove_button_->setVisible(removable());
    // A locked or finished row still shows its open choosers, but they can no
    // longer change what is (or was) converted.
    const bool choosable = !done && !locked_;
    lookMenu_->setEnabled(choosable);
    // Disabling the container disables both scene buttons in it.
    segments_->setEnabled(choosable);

    cameraSentence_->setText(cameraSentence(item));
    cameraChange_->setVisible(!done && !locked_);
    cameraChange_->setText(changingCamera_ ? QStringLiteral("Done") : QStringLiteral("Change"));
    cameraChooser_->setVisible(changingCamera_);

    const std::vector<Look> looks = menuLooks(item);
    // The menu is refilled only if its entries differ from the wanted looks in number, value or
    // order. The loop stops at the first difference, and does not start when the counts differ, so
    // looks is not read past its end.
    bool same = lookMenu_->count() == qsizetype(looks.size());
    for (int i = 0; same && i < lookMenu_->count(); ++i) same = lookMenu_->itemData(i).toInt() == int(looks[size_t(i)]);
    if (!same) {
        // Clearing and filling moves the current index; blocking keeps these passing states from
        // being signalled as changes.
        const QSignalBlocker block(lookMenu_);
        lookMenu_->clear();
        for (Look look : looks) lookMenu_->addItem(qstr(rawValue(look)), int(look));
    }
    {
        const QSignalBlocker block(lookMenu_);
        // If the item's look is not among the entries, findData() gives -1 and the menu shows no
        // selection.
        lookMenu_->setCurrentIndex(lookMenu_->findData(int(item.look())));
    }
    untestedNote_->setVisible(!tested(item.look()));

    sceneSentence_->setText(sceneSentence(item));
    // The scene can be changed only once the item has a guess, unlike the camera, which needs
    // none.
    sceneChange_->setVisible(!done && !locked_ && item.guess().has_value());
    sceneChange_->setText(changingScene_ ? QStringLiteral("Done") : QStringLiteral("Change"));
    sceneChooser_->setVisible(changingScene_);
    // Checking one button unchecks the other through the exclusive group. The constructor must
    // have made a button for this scene, since button() returns null for an unknown id.
    sceneButtons_->button(int(item.scene()))->setChecked(true);

    const QString sourceFolder = folderOf(item.url());
    // A finished row takes the folder from its result, so choosing another output folder later
    // does not alter what it says.
    const std::optional<QString> target = done ? std::optional(folderOf(*item.result())) : outputFolder_;
    // Picking the original's own folder counts as saving beside it. For a source in /clips, no
    // choice or /clips gives "same folder as the original", while /out gives "in" and that folder.
    const bool beside = !target || *target == sourceFolder;
    saveLine_->setText((done ? QStringLiteral("Saved as ") : QStringLiteral("Will be saved as ")) + formatText(item) +
                       QStringLiteral(": ") +
                       breakable(outName(item)) +
                       (beside ? QStringLiteral("  (same folder as the original)")
                               : QStringLiteral("  (in ") + breakable(displayFolder(*target)) + QStringLiteral(")")));
    // A failed row says what went wrong, not where a file will not be saved.
    saveLine_->setVisible(!item.failed());
    bool readOnly = false;
    // The source folder matters only if a file is still to be written there; with another folder
    // chosen, a read-only card is no obstacle.
    if (!done && beside) {
        // Tested at the first need and remembered, so that frequent refreshes do not go to the
        // disk each time.
        if (!sourceWritable_) sourceWritable_ = canWriteIn(sourceFolder);
        readOnly = !*sourceWritable_;
    }
    readOnlyNote_->setVisible(readOnly);

    // Scales the fraction to the bar's range: 0.4567 becomes 457. Clamping keeps a value such as
    // 1.2 at 1000, as QProgressBar ignores values outside its range.
    progress_->setValue(int(std::lround(std::clamp(item.progress(), 0.0, 1.0) * 1000)));

    if (done) {
        outcomeIcon_->setPixmap(symbol(Symbol::checkmarkCircleFill, doneGreen(), symbolSize, devicePixelRatioF()));
        outcomeIcon_->show();
        outcome_->setText(QStringLiteral("Done"));
        // The same label serves as status and as outcome, so both branches set font and colour;
        // otherwise those of the earlier state would remain.
        outcome_->setFont(headline());
        setTextColour(outcome_, doneText());
    } else {
        outcomeIcon_->hide();
        outcome_->setText(statusText(item));
        outcome_->setFont(caption());
        setTextColour(outcome_, item.failed() ? systemRed() : secondaryText());
    }
    notes_->setText(breakable(noteText(item)));
    // Notes describe the finished file, so they stay hidden until there is one.
    notes_->setVisible(done && !item.notes().isEmpty());
    restyle();
    // Also when hidden, where the body's changes do not reach the row.
    heights_.clear();
    updateGeometry();
    // Measures afresh, as the cache was just emptied, and reports only a real difference: a row
    // 120 high that needs 210 after a chooser opened emits the signal, a mere progress step does
    // not.
    if (isVisible() && heightForWidth(width()) != height()) emit heightChanged();
}

}  // namespace kolvex::ui
