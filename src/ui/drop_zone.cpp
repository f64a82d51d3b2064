// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/drop_zone.h"

#include <QPainter>
#include <QVBoxLayout>

#include "ui/symbols.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kolvex::ui {

// Draws the invitation shown while the queue is empty, and the dashed outline that marks a place
// to drop files. The outline painter is a free function that works on the widget and area it is
// handed; DropZone passes its whole rectangle and a colour that depends on the hover flag. The
// constructor only lays out the labels and the button, so restyle() has to run before the arrow
// has a picture, and again when the colours change.
void paintDropOutline(QWidget* widget, const QRectF& area, const QColor& colour) {
    QPainter p(widget);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({4, 4});  // in pen widths
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Inside the bounds: the 2-wide line's centre runs 1 in from the edge.
    p.drawRoundedRect(area.adjusted(1, 1, -1, -1), 19, 19);
}

DropZone::DropZone(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dropZone"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(8);
    // Equal stretches here and at the end keep the group centred vertically.
    column->addStretch(1);
    arrow = new QLabel(this);
    arrow->setFixedSize(40, 40);
    auto* heading = new QLabel(QStringLiteral("Drop videos or a folder here"), this);
    QFont font = title3();
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    hint = new QLabel(QStringLiteral(".mp4 and .mov from iPhone, Sony, GoPro, DJI, Canon …"), this);
    choose = plainButton(QStringLiteral("Choose videos…"), "choose", this);
    column->addWidget(arrow, 0, Qt::AlignHCenter);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void DropZone::setHover(bool on) {
    hover = on;
    update();
}

QColor DropZone::borderColour() const {
    if (hover) return accent();
    QColor c = secondaryText();
    // Halves the colour's own opacity instead of setting a fixed one: 0.6 becomes 0.3.
    c.setAlphaF(c.alphaF() * 0.5f);
    return c;
}

void DropZone::restyle() {
    arrow->setPixmap(symbol(Symbol::arrowDownCircle, accent(), 40, devicePixelRatioF()));
    setTextColour(hint, secondaryText());
    choose->setStyleSheet(prominentStyle(accent()));
    update();
}

void DropZone::paintEvent(QPaintEvent*) { paintDropOutline(this, rect(), borderColour()); }

}  // namespace kolvex::ui
