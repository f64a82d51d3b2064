// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/list_outline.h"

#include "ui/drop_zone.h"
#include "ui/theme.h"

namespace kolvex::ui {

// Covers the given widget, less 20 pixels at the left, right and bottom, with the drop outline.
ListOutline::ListOutline(QWidget* over) : Overlay(over, "listOutline", QMargins(20, 0, 20, 20)) {}

void ListOutline::paintEvent(QPaintEvent*) { paintDropOutline(this, rect(), accent()); }

}  // namespace kolvex::ui
