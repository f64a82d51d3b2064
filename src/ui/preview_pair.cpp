// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_pair.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "queue/model.h"
#include "ui/theme.h"

namespace kolvex::ui {

namespace {

// Draws a clip's as-filmed and corrected pictures side by side and, on request, one larger picture
// split between the two. PreviewPair copies the item's pictures in refresh(); its size, painting
// and openLarger() work from those copies. openLarger() makes a PreviewView, which stays hidden
// while Model::preview decodes the frame again; setPictures() then sizes, places and shows it. In
// that view the slider's value, 0 to 1000, is the only record of the split: the mouse sets it
// through splitAt() and paintEvent() reads it.
constexpr int captionGap = 4;
constexpr int pictureGap = 8;

QFont captionFont(const QWidget* w) {
    QFont f = w->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

// A picture drawn into `rect` with rounded corners, smoothly scaled; the
// placeholder (a faint fill) while there is none.
void drawPicture(QPainter& p, const QRectF& rect, const QImage& image) {
    QPainterPath clip;
    clip.addRoundedRect(rect, 4, 4);
    // Saved and restored so that the rounded clip does not cut off the caption drawn afterwards
    // with the same painter.
    p.save();
    p.setClipPath(clip);
    if (image.isNull())
        p.fillRect(rect, quaternaryFill());
    else
        p.drawImage(rect, image);
    p.restore();
}

}  // namespace

QImage toImage(const RgbaImage8& picture) {
    if (picture.width <= 0 || picture.height <= 0) return {};
    // This QImage constructor only borrows the pixel buffer, with rows of width × 4 bytes; copy()
    // gives the result its own memory, so it may outlive `picture`.
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888)
        .copy();
}

PreviewPair::PreviewPair(ItemPtr item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("preview"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Before and after"));
    // Queued because the signal comes before the item holds its new value; a direct call would
    // read the old preview.
    connect(item_.get(), &Item::previewChanged, this, &PreviewPair::refresh, Qt::QueuedConnection);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void PreviewPair::refresh() {
    const std::optional<PreviewPictures>& p = item_->preview();
    // Taken before the images change, as sizeHint() is worked out from asFilmed_.
    const QSize before = sizeHint();
    asFilmed_ = p ? toImage(p->asFilmed) : QImage();
    corrected_ = p ? toImage(p->corrected) : QImage();
    provisional_ = p && p->provisional;
    // Only pictures can be compared larger; the placeholder offers nothing.
    setCursor(p ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setToolTip(!p ? QString()
               : provisional_ ? QStringLiteral("A first look from a few frames; the exact colours follow in a moment. "
                                               "Click to compare them larger")
                              : QStringLiteral("Click to compare them larger"));
    // A new size only for a clip that is not 16:9: the list lays out again then.
    if (sizeHint() != before) updateGeometry();
    update();
}

// The clip's aspect ratio inside 160 × 120; 16:9 for the placeholder.
QSize PreviewPair::pictureSize() const {
    const QSize aspect = asFilmed_.isNull() ? QSize(16, 9) : asFilmed_.size();
    // A 1920 × 1080 clip gives 160 × 90; an upright 1080 × 1920 one is limited by the height and
    // gives 67 × 120.
    return aspect.scaled(pictureWidth, pictureHeight, Qt::KeepAspectRatio);
}

QSize PreviewPair::sizeHint() const {
    const QSize picture = pictureSize();
    const int caption = QFontMetrics(captionFont(this)).height();
    return {2 * picture.width() + pictureGap, picture.height() + captionGap + caption};
}

void PreviewPair::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QSize picture = pictureSize();
    p.setFont(captionFont(this));
    p.setPen(secondaryText());
    const int captionTop = picture.height() + captionGap;
    const int captionHeight = height() - captionTop;
    // Holds a reference, not a copy, so the loop can tell the corrected side by the address of its
    // image.
    struct Side {
        const QImage& image;
        QString caption;
    };
    const QString corrected = provisional_ ? QStringLiteral("Corrected (rough)") : QStringLiteral("Corrected");
    for (const Side& side : {Side{asFilmed_, QStringLiteral("As filmed")}, Side{corrected_, corrected}}) {
        const QRect r = pictureRect(&side.image == &corrected_);
        drawPicture(p, r, side.image);
        p.drawText(QRect(r.left(), captionTop, picture.width(), captionHeight), Qt::AlignHCenter | Qt::AlignTop, side.caption);
    }
    if (hasFocus()) {
        p.setPen(QPen(focusRing(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(pictureRect(false).united(pictureRect(true))).adjusted(-1, -1, 1, 1), 5, 5);
    }
}

QRect PreviewPair::pictureRect(bool corrected) const {
    const QSize picture = pictureSize();
    return QRect(QPoint(corrected ? picture.width() + pictureGap : 0, 0), picture);
}

void PreviewPair::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) openLarger();
}

void PreviewPair::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return QWidget::keyPressEvent(event);
    openLarger();
    event->accept();
}

void PreviewPair::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PreviewPair::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PreviewPair::openLarger() {
    // view_ is set as soon as the view is made, though still hidden, so a second click during
    // decoding does not open another.
    if (asFilmed_.isNull() || view_) return;
    auto* view = new PreviewView(item_, asFilmed_, corrected_, window());
    view_ = view;
    // The view deletes itself on closing; without this the pointer would dangle and block the next
    // opening.
    connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
}

PreviewView::PreviewView(const ItemPtr& item, QImage asFilmed, QImage corrected, QWidget* parent)
    : QWidget(parent, Qt::Popup), slider_(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("previewView"));
    setAttribute(Qt::WA_DeleteOnClose);
    slider_->setObjectName(QStringLiteral("split"));
    slider_->setRange(0, 1000);
    slider_->setSingleStep(10);  // 1 %
    slider_->setPageStep(100);   // 10 %
    slider_->setValue(500);
    slider_->setToolTip(QStringLiteral("Move the split between as filmed and corrected"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(sliderGap);
    layout->addStretch(1);
    layout->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, qOverload<>(&QWidget::update));

    // The same frame decoded afresh at the view's size (in device pixels). The
    // view appears once it is there, at its final size; the row's smaller
    // pictures stand in only when the clip cannot be read again.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // The limits are asked for in device pixels: at a ratio of 2 they become 1920 × 1080.
    const qreal dpr = parent ? parent->devicePixelRatioF() : qApp->devicePixelRatio();
    // With `this` as context the continuation runs in the view's thread and is dropped if the view
    // is deleted first.
    Model::preview(item, int(maxWidth * dpr), int(maxHeight * dpr))
        .then(this, [this, asFilmed = std::move(asFilmed), corrected = std::move(corrected)](
                        const std::optional<PreviewPictures>& p) {
            if (p) setPictures(toImage(p->asFilmed), toImage(p->corrected));
            else setPictures(asFilmed, corrected);
        });
}

PreviewView::~PreviewView() {
    // Closed before any picture was shown, so the constructor's busy cursor is still in force.
    // Override cursors stack, so it must be taken off exactly once.
    if (!shown_) QApplication::restoreOverrideCursor();
}

void PreviewView::setPictures(QImage asFilmed, QImage corrected) {
    asFilmed_ = std::move(asFilmed);
    corrected_ = std::move(corrected);
    // One device pixel per pixel of the frame: never larger than the frame
    // itself (the job never makes the pictures larger), at most 960 × 540.
    const qreal dpr = devicePixelRatioF();
    picture_ = QSize(qRound(asFilmed_.width() / dpr), qRound(asFilmed_.height() / dpr)).boundedTo(QSize(maxWidth, maxHeight));
    // A narrow picture does not shrink the view below minWidth; pictureRect() centres it in the
    // spare room.
    const int width = std::max(picture_.width(), minWidth);
    setFixedSize(width + 2 * margin, picture_.height() + 2 * margin + sliderGap + slider_->sizeHint().height());
    // Over the middle of the window, kept on its screen.
    if (const QWidget* w = parentWidget()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(w->mapToGlobal(w->rect().center()));
        if (const QScreen* screen = w->screen()) {
            const QRect room = screen->availableGeometry();
            // right() is the last pixel inside, hence the + 1: on a screen 1920 wide starting at
            // 0, a view 984 wide may start at 936 at most. The inner max keeps the upper limit
            // from falling below the lower, which std::clamp does not allow; a view wider than the
            // screen starts at its left edge.
            frame.moveLeft(std::clamp(frame.left(), room.left(), std::max(room.left(), room.right() + 1 - frame.width())));
            frame.moveTop(std::clamp(frame.top(), room.top(), std::max(room.top(), room.bottom() + 1 - frame.height())));
        }
        move(frame.topLeft());
    }
    // Takes off the constructor's busy cursor; shown_ then keeps the destructor from doing so a
    // second time.
    if (!shown_) {
        shown_ = true;
        QApplication::restoreOverrideCursor();
        show();
        slider_->setFocus();
    }
    update();
}

void PreviewView::splitAt(int x) {
    const QRect r = pictureRect();
    // With a picture 960 wide from x = 12, a press at x = 252 gives 1000 × 240 / 960 = 250.
    // Positions past an edge are held at 0 or 1000, and a changed value triggers the repaint.
    if (r.width() > 0) slider_->setValue(std::clamp(int(std::lround(1000.0 * (x - r.left()) / r.width())), 0, 1000));
}

void PreviewView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pictureRect().contains(event->position().toPoint()))
        splitAt(event->position().toPoint().x());
    else
        QWidget::mousePressEvent(event);  // a click outside closes the popup
}

void PreviewView::mouseMoveEvent(QMouseEvent* event) {
    // Not limited to the picture, so a drag past its edge takes the split all the way to that end.
    if (event->buttons() & Qt::LeftButton) splitAt(event->position().toPoint().x());
}

QRect PreviewView::pictureRect() const {
    return QRect(QPoint((width() - picture_.width()) / 2, margin), picture_);
}

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect r = pictureRect();
    // The reverse of splitAt(): a value of 250 on a picture 960 wide from x = 12 gives 12 + 240 =
    // 252.
    const int split = r.left() + r.width() * slider_->value() / 1000;
    p.save();
    // Both pictures are drawn over the whole of r and only clipped at the split, so they stay
    // aligned; the second clip replaces the first.
    p.setClipRect(QRect(r.left(), r.top(), split - r.left(), r.height()));
    p.drawImage(r, asFilmed_);
    p.setClipRect(QRect(split, r.top(), r.right() + 1 - split, r.height()));
    p.drawImage(r, corrected_);
    p.restore();
    p.setPen(QPen(Qt::white, 2));
    p.drawLine(split, r.top(), split, r.bottom());
    // The two names on a dark band, readable on any picture.
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    const QFontMetrics m(f);
    auto tag = [&](const QString& text, bool left) {
        QRect box = m.boundingRect(text).adjusted(-6, -3, 6, 3);
        box.moveTop(r.top() + 8);
        if (left) box.moveLeft(r.left() + 8);
        else box.moveRight(r.right() - 8);
        p.fillRect(box, QColor(0, 0, 0, 140));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, text);
    };
    tag(QStringLiteral("As filmed"), true);
    tag(QStringLiteral("Corrected"), false);
    // Its edge, which the window's own colour would otherwise hide.
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    // One pixel smaller each way, since the outline would otherwise fall outside the right and
    // bottom edges.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace kolvex::ui
