// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/row_list.h"

#include <QPainter>
#include <QPainterPath>

namespace kolvex::ui {

// Stacks the rows in a layout without gaps and paints the panel and its separators behind them,
// reading colours and row positions afresh at every paint.
RowList::RowList(QWidget* parent) : QWidget(parent), rows(new QVBoxLayout(this)) {
    rows->setContentsMargins(0, 2, 0, 2);
    rows->setSpacing(0);
}

void RowList::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(path, palette().color(QPalette::Base));
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.1f);
    p.setPen(QPen(line, 1));
    // Stopping one short leaves the last row without a line, so three rows get two. Layout items
    // that hold no widget are skipped.
    for (int i = 0; i + 1 < rows->count(); ++i)
        if (QWidget* row = rows->itemAt(i)->widget()) {
            const int y = row->geometry().bottom();
            p.drawLine(12, y, width() - 12, y);
        }
}

}  // namespace kolvex::ui
