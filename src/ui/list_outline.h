// SPDX-License-Identifier: GPL-3.0-or-later
// Over a full list while files are dragged over the window: the drop zone's
// outline in the accent colour, around the list's place.
#pragma once

#include <QWidget>

namespace kolvex::ui {

class ListOutline : public QWidget {
public:
    // Follows `over`'s size; lets the mouse through; hidden until shown.
    explicit ListOutline(QWidget* over);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
