// SPDX-License-Identifier: GPL-3.0-or-later
// The thin bar across the top of the window, the sky gradient from left to right.
#pragma once

#include <QWidget>

namespace kolvex::ui {

class SkyBar : public QWidget {
public:
    explicit SkyBar(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
