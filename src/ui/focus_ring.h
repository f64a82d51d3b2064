// SPDX-License-Identifier: GPL-3.0-or-later
// A ring drawn around a widget's area while it has the keyboard focus (a
// scroll area draws none of its own).
#pragma once

#include "ui/overlay.h"

namespace kolvex::ui {

class FocusRing : public Overlay {
public:
    explicit FocusRing(QWidget* over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
