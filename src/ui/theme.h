// SPDX-License-Identifier: GPL-3.0-or-later
// The window's shared colours and text styles, and the light or dark appearance
// they follow.
#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QFont>
#include <QGradientStops>
#include <QObject>
#include <optional>

namespace kolvex::ui {

enum class Appearance { light, dark };

// Follows the desktop's colour scheme: the portal's org.freedesktop.appearance
// color-scheme (1 dark, 2 light) and its changes, else the lightness of the
// application palette, re-read whenever the palette changes. When the desktop
// asks for dark (or light) and the palette does not match, a matching palette
// is applied so the whole window follows.
class Theme : public QObject {
    Q_OBJECT
public:
    static Theme& instance();  // created on first use, on the main thread

    Appearance appearance() const;
    // Pins the appearance (tests, screenshots); nullopt follows the desktop again.
    void force(std::optional<Appearance> appearance);

    // What the desktop portal said: 0 no preference, 1 dark, 2 light; nullopt unknown.
    std::optional<uint> portalScheme() const { return portal_; }

signals:
    // The appearance may have changed: everything tinted should redraw.
    void changed();

public slots:
    // The portal's SettingChanged(namespace, key, value) signal.
    void settingChanged(const QDBusMessage& message);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Theme();
    void readPortal();
    void setPortalScheme(std::optional<uint> scheme);
    void applyPalette();

    std::optional<uint> portal_;
    std::optional<Appearance> forced_;
    bool ownPalette_ = false;  // the application palette is the one we set
};

// The three theme colours. accent depends on the appearance it is drawn in.
QColor accent();
QColor accent(Appearance appearance);
QColor doneGreen();
QColor doneText();  // doneGreen as text: dark enough on the light window, as is in the dark
QGradientStops sky();  // five stops at 0, 0.25, 0.5, 0.75, 1, left to right

// The platform's named colours, mapped onto the application palette.
QColor secondaryText();  // secondary label colour
QColor quaternaryFill(); // faint fill behind the choosers
QColor systemRed();
QColor systemOrange();
QColor focusRing();      // the keyboard focus ring around a button

// Text styles, relative to the application font.
QFont headline();
QFont callout();
QFont caption();
QFont title3();

// The colour as a style sheet value, rgba(…).
QString cssColour(const QColor& colour);

// The WCAG contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);
// `colour` drawn over the opaque `background`, as one opaque colour.
QColor over(const QColor& colour, const QColor& background);
// The text colour for a fill: white or a near-black, whichever contrasts more.
QColor textOn(const QColor& fill);

// A filled, rounded button tinted with `tint` (style sheet for a QPushButton),
// its text in textOn(tint).
QString prominentStyle(const QColor& tint);

}  // namespace kolvex::ui
