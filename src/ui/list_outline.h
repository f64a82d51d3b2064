// SPDX-License-Identifier: GPL-3.0-or-later
// Over a full list while files are dragged over the window: the drop zone's
// outline in the accent colour, around the list's place.
#pragma once

#include "ui/overlay.h"

namespace kolvex::ui {

class ListOutline : public Overlay {
public:
    explicit ListOutline(QWidget* over);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
