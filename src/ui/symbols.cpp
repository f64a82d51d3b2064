// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

// Resources compiled into a static library are registered by hand.
static void initIcons() { Q_INIT_RESOURCE(icons); }

namespace kolvex::ui {

namespace {

QString fileOf(Symbol which) {
    switch (which) {
        case Symbol::checkmarkCircleFill: return QStringLiteral("checkmark.circle.fill");
        case Symbol::arrowDownCircle: return QStringLiteral("arrow.down.circle");
        case Symbol::cameraCircleFill: return QStringLiteral("camera.circle.fill");
        case Symbol::sunMaxCircleFill: return QStringLiteral("sun.max.circle.fill");
        case Symbol::snowflakeCircleFill: return QStringLiteral("snowflake.circle.fill");
        case Symbol::xmarkCircle: return QStringLiteral("xmark.circle");
        case Symbol::exclamationmarkTriangle: return QStringLiteral("exclamationmark.triangle");
    }
    return {};
}

void ensureResources() {
    static const bool done = (initIcons(), true);
    (void)done;
}

// Draws one layer of the SVG at its own place in the view box.
void renderLayer(QSvgRenderer& svg, QPainter& p, const QString& id, double scale) {
    if (!svg.elementExists(id)) return;
    const QRectF b = svg.boundsOnElement(id);
    svg.render(&p, id, QRectF(b.x() * scale, b.y() * scale, b.width() * scale, b.height() * scale));
}

}  // namespace

// Each icon has a "base" layer, an optional "cut" layer punched out of it (the
// glyph inside a filled circle) and an optional "over" layer drawn on top. The
// result is one shape, then filled with the colour.
QPixmap symbol(Symbol which, const QColor& colour, int size, qreal devicePixelRatio) {
    // Rows redraw on every progress report: keep what was drawn once.
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(which)).arg(colour.rgba()).arg(size).arg(devicePixelRatio);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    ensureResources();
    QSvgRenderer svg(QStringLiteral(":/icons/icons/%1.svg").arg(fileOf(which)));
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        const double scale = pixels / svg.viewBoxF().width();
        renderLayer(svg, p, QStringLiteral("base"), scale);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        renderLayer(svg, p, QStringLiteral("cut"), scale);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        renderLayer(svg, p, QStringLiteral("over"), scale);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), colour);
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon appIcon() {
    ensureResources();
    return QIcon(QStringLiteral(":/icons/kolvex-color.svg"));
}

QPixmap appIconPixmap(int size, qreal devicePixelRatio) {
    ensureResources();
    QSvgRenderer svg(QStringLiteral(":/icons/kolvex-color.svg"));
    const int pixels = int(std::ceil(size * devicePixelRatio));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, pixels, pixels));
    p.end();
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace kolvex::ui
