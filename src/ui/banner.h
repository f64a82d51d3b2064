// SPDX-License-Identifier: GPL-3.0-or-later
// The completion banner: what the last run came to, in a rounded box tinted
// in doneGreen, orange or the accent at 15 %.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace kolvex::ui {

class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent);

    // What the last run came to: n finished videos, `failures` that could not
    // be done, whether it was stopped with `left` videos still waiting, and
    // where the finished ones are (see whereText).
    void setOutcome(int n, int failures, bool stopped, int left, const QString& where);

    // The banner's colour family: green when all went well, orange with
    // failures, the accent after a stop.
    QColor tint() const;
    void restyle();

    QLabel* icon;
    QLabel* title;
    QLabel* detail;
    QPushButton* showButton;
    QPushButton* anotherButton;
    enum class Kind { done, failed, stopped } kind = Kind::done;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kolvex::ui
