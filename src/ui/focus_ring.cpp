// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/focus_ring.h"

#include <QEvent>
#include <QPainter>

#include "ui/theme.h"

namespace kolvex::ui {

// Draws a rounded ring over a widget's area while that widget has the keyboard focus. Overlay sees
// each filtered event first; then the parent's focus events show and raise the ring, or hide it.
FocusRing::FocusRing(QWidget* over) : Overlay(over, "focusRing", QMargins(16, 0, 16, 16)) {}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    Overlay::eventFilter(watched, event);
    if (watched == parent()) {
        if (event->type() == QEvent::FocusIn) setVisible(true), raise();
        else if (event->type() == QEvent::FocusOut) hide();
    }
    // False lets the event travel on to the watched widget.
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(focusRing(), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
}

}  // namespace kolvex::ui
