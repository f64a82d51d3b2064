// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/sky_bar.h"

#include <QLinearGradient>
#include <QPainter>

#include "ui/theme.h"

namespace kolvex::ui {

// Paints a strip of fixed height with the stops of sky(), spanning the gradient over the current
// width at each paint so it stretches with the widget.
SkyBar::SkyBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sky"));
    setFixedHeight(5);
}

void SkyBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient gradient(0, height() / 2.0, width(), height() / 2.0);
    gradient.setStops(sky());
    p.fillRect(rect(), gradient);
}

}  // namespace kolvex::ui
