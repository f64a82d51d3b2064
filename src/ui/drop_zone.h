// SPDX-License-Identifier: GPL-3.0-or-later
// The empty queue: a dashed rounded outline with an invitation to drop files.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace kolvex::ui {

// The dashed outline of a place to drop files: 2 wide, inside the bounds,
// 8 drawn and 8 left empty.
void paintDropOutline(QWidget* widget, const QRectF& area, const QColor& colour);

class DropZone : public QWidget {
public:
    explicit DropZone(QWidget* parent);

    // Files are dragged over the window: the outline in the accent colour.
    void setHover(bool on);
    QColor borderColour() const;
    void restyle();

    QLabel* arrow;
    QLabel* hint;
    QPushButton* choose;
    bool hover = false;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
