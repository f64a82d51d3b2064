// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/overlay.h"

#include <QEvent>

namespace kolvex::ui {

// Lies over its parent as a child widget and watches the parent's events, so each resize refits it
// to the parent's rectangle less the inset; the filter consumes none of them.
Overlay::Overlay(QWidget* over, const char* name, QMargins inset) : QWidget(over), inset_(inset) {
    setObjectName(QLatin1String(name));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    over->installEventFilter(this);
    hide();
}

bool Overlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect() - inset_);
    return false;
}

}  // namespace kolvex::ui
