// SPDX-License-Identifier: GPL-3.0-or-later
// The inset list of the queue: the rows on a rounded panel, with a line between them.
#pragma once

#include <QVBoxLayout>
#include <QWidget>

namespace kolvex::ui {

class RowList : public QWidget {
public:
    explicit RowList(QWidget* parent);

    QVBoxLayout* rows;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
