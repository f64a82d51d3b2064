// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/list_outline.h"

#include <QEvent>

#include "ui/drop_zone.h"
#include "ui/theme.h"

namespace kolvex::ui {

ListOutline::ListOutline(QWidget* over) : QWidget(over) {
    setObjectName(QStringLiteral("listOutline"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    over->installEventFilter(this);
    hide();
}

bool ListOutline::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect().adjusted(20, 0, -20, -20));
    return false;
}

void ListOutline::paintEvent(QPaintEvent*) { paintDropOutline(this, rect(), accent()); }

}  // namespace kolvex::ui
