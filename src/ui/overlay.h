// SPDX-License-Identifier: GPL-3.0-or-later
// A drawing laid over another widget: it keeps to that widget's area less an
// inset, lets the mouse through, and starts hidden.
#pragma once

#include <QMargins>
#include <QWidget>

namespace kolvex::ui {

class Overlay : public QWidget {
public:
    Overlay(QWidget* over, const char* name, QMargins inset);

protected:
    // Follows the size of the widget it lies over; derived filters call it first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMargins inset_;
};

}  // namespace kolvex::ui
