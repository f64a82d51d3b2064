// SPDX-License-Identifier: GPL-3.0-or-later
// A ring drawn around a widget's area while it has the keyboard focus (a
// scroll area draws none of its own).
#pragma once

#include <QWidget>

namespace kolvex::ui {

class FocusRing : public QWidget {
public:
    // Follows `over`'s size and focus; lets the mouse through.
    explicit FocusRing(QWidget* over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
