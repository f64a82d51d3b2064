// SPDX-License-Identifier: GPL-3.0-or-later
// The window's symbols: small SVG icons of our own, tinted when drawn.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace kolvex::ui {

enum class Symbol {
    checkmarkCircleFill,
    arrowDownCircle,
    cameraCircleFill,
    sunMaxCircleFill,
    snowflakeCircleFill,
    xmarkCircle,
    exclamationmarkTriangle,
};

// The symbol at `size` × `size` device-independent pixels in `colour`, sharp at
// the given device pixel ratio.
QPixmap symbol(Symbol which, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

// The application's own icon.
QIcon appIcon();
QPixmap appIconPixmap(int size, qreal devicePixelRatio = 1.0);

}  // namespace kolvex::ui
