// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/focus_ring.h"

#include <QEvent>
#include <QPainter>

#include "ui/theme.h"

namespace kolvex::ui {

FocusRing::FocusRing(QWidget* over) : QWidget(over) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    over->installEventFilter(this);
    hide();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parent()) return false;
    switch (event->type()) {
    case QEvent::Resize: setGeometry(parentWidget()->rect().adjusted(16, 0, -16, -16)); break;
    case QEvent::FocusIn: setVisible(true), raise(); break;
    case QEvent::FocusOut: hide(); break;
    default: break;
    }
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(focusRing(), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

}  // namespace kolvex::ui
