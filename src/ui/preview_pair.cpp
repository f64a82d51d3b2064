// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/preview_pair.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include "queue/model.h"
#include "ui/theme.h"

namespace kolvex::ui {

namespace {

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
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 4, QImage::Format_RGBA8888)
        .copy();
}

PreviewPair::PreviewPair(ItemPtr item, QWidget* parent) : QWidget(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("preview"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Click to compare them larger"));
    connect(item_.get(), &Item::previewChanged, this, &PreviewPair::refresh, Qt::QueuedConnection);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
    refresh();
}

void PreviewPair::refresh() {
    const std::optional<PreviewPictures>& p = item_->preview();
    const QSize before = sizeHint();
    asFilmed_ = p ? toImage(p->asFilmed) : QImage();
    corrected_ = p ? toImage(p->corrected) : QImage();
    // A new size only for a clip that is not 16:9: the list lays out again then.
    if (sizeHint() != before) updateGeometry();
    update();
}

// The clip's aspect ratio inside 160 × 120; 16:9 for the placeholder.
QSize PreviewPair::pictureSize() const {
    const QSize aspect = asFilmed_.isNull() ? QSize(16, 9) : asFilmed_.size();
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
    struct Side {
        const QImage& image;
        QString caption;
    };
    int x = 0;
    for (const Side& side : {Side{asFilmed_, QStringLiteral("As filmed")}, Side{corrected_, QStringLiteral("Corrected")}}) {
        drawPicture(p, QRectF(QPointF(x, 0), QSizeF(picture)), side.image);
        p.drawText(QRect(x, captionTop, picture.width(), captionHeight), Qt::AlignHCenter | Qt::AlignTop, side.caption);
        x += picture.width() + pictureGap;
    }
}

void PreviewPair::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || asFilmed_.isNull() || view_) return;
    auto* view = new PreviewView(item_, asFilmed_, corrected_, window());
    view_ = view;
    connect(view, &QObject::destroyed, this, [this] { view_ = nullptr; });
}

PreviewView::PreviewView(const ItemPtr& item, QImage asFilmed, QImage corrected, QWidget* parent)
    : QWidget(parent, Qt::Popup), slider_(new QSlider(Qt::Horizontal, this)) {
    setObjectName(QStringLiteral("previewView"));
    setAttribute(Qt::WA_DeleteOnClose);
    slider_->setObjectName(QStringLiteral("split"));
    slider_->setRange(0, 1000);
    slider_->setValue(500);
    slider_->setToolTip(QStringLiteral("Move the split between as filmed and corrected"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addStretch(1);
    layout->addWidget(slider_);
    connect(slider_, &QSlider::valueChanged, this, qOverload<>(&QWidget::update));
    show(std::move(asFilmed), std::move(corrected));
    QWidget::show();
    slider_->setFocus();

    // The same frame decoded afresh at the view's size (in device pixels).
    const qreal dpr = devicePixelRatioF();
    Model::preview(item, int(maxWidth * dpr), int(maxHeight * dpr))
        .then(this, [this](const std::optional<PreviewPictures>& p) {
            if (p) show(toImage(p->asFilmed), toImage(p->corrected));
        });
}

void PreviewView::show(QImage asFilmed, QImage corrected) {
    asFilmed_ = std::move(asFilmed);
    corrected_ = std::move(corrected);
    const QSize picture = asFilmed_.size().scaled(maxWidth, maxHeight, Qt::KeepAspectRatio);
    const qreal dpr = devicePixelRatioF();
    // Up to the frame's own size, at most 960 × 540.
    const QSize shown = asFilmed_.size() / dpr;
    const QSize size = shown.width() >= picture.width() ? picture : picture.boundedTo(shown.expandedTo(QSize(320, 180)));
    setFixedSize(size.width() + 24, size.height() + 24 + 10 + slider_->sizeHint().height());
    if (const QWidget* w = parentWidget()) move(w->mapToGlobal(w->rect().center()) - rect().center());
    update();
}

QRect PreviewView::pictureRect() const { return QRect(12, 12, width() - 24, slider_->y() - 10 - 12); }

void PreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect r = pictureRect();
    const int split = r.left() + r.width() * slider_->value() / 1000;
    p.save();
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
}

}  // namespace kolvex::ui
