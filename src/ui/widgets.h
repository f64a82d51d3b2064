// SPDX-License-Identifier: GPL-3.0-or-later
// Small pieces shared by the main window and the item rows.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace kolvex::ui {

// A box of controls indented by `indent`, drawn as a rounded rectangle
// (radius 10) in the faint fill, with 10 of padding and 8 between its lines.
class ChooserBox : public QWidget {
public:
    explicit ChooserBox(int indent, QWidget* parent = nullptr);
    QVBoxLayout* box() const { return box_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int indent_;
    QVBoxLayout* box_;
};

// A label that wraps over as many lines as it needs.
QLabel* wrappingLabel(const QString& text, QWidget* parent = nullptr);

// A wrapping label with an object name.
QLabel* namedLabel(const QString& text, const char* name, QWidget* parent);

// A standard push button with an object name and a visible focus ring; Return
// presses it while it has the keyboard focus.
QPushButton* plainButton(const QString& text, const char* name, QWidget* parent);

// The text with invisible break opportunities (U+200B) after _ - . and within
// long unbroken runs, so that file names wrap instead of being cut off.
QString breakable(const QString& text);

// Sets the colour a label's or button's text is drawn in.
void setTextColour(QWidget* widget, const QColor& colour);

// Calls `refresh` once on a later turn of the event loop, however often it is
// asked for before then: many changes in a row redraw once.
// `pending` is the owner's own flag; it must live as long as the owner.
template <class Owner>
void scheduleOnce(Owner* owner, bool& pending, void (Owner::*refresh)()) {
    if (pending) return;
    pending = true;
    QMetaObject::invokeMethod(
        owner,
        [owner, &pending, refresh] {
            pending = false;
            (owner->*refresh)();
        },
        Qt::QueuedConnection);
}

}  // namespace kolvex::ui
