// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace kolvex::ui {

namespace {

// Settles on light or dark from three sources in order: a forced appearance, the desktop portal's
// answer, then the lightness of the application palette. Theme asks the portal once when it is
// created and listens for changes from then on. Both routes end in setPortalScheme(), which
// adjusts the palette before it emits changed(), so listeners redraw with the new colours. The
// free colour and font functions remember nothing: those that follow the palette, font or
// appearance read it at each call, so callers must ask again after changed().
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNs = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// Settings.Read wraps the value in a variant, older portals in two.
std::optional<uint> schemeFrom(QVariant value) {
    // Peels wrappers until something other than a QDBusVariant is left, so the same loop serves a
    // reply to Read and the value carried by SettingChanged.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    // A value that is no number becomes nullopt, which leaves the decision to the palette, just as
    // a scheme of 0 does.
    return ok ? std::optional<uint>(scheme) : std::nullopt;
}

// Lightness runs from 0 to 255, so 128 is the middle. The window colour of darkPalette() comes out
// at about 40, so once that palette is applied it counts as dark and applyPalette() does not set
// it again.
bool paletteIsDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QPalette darkPalette() {
    QPalette p;
    const QColor window(0x26, 0x26, 0x2b), base(0x1c, 0x1c, 0x20), text(0xea, 0xea, 0xee);
    const QColor button(0x34, 0x34, 0x3a), disabledText(0x7c, 0x7c, 0x84);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, button.lighter(140));
    p.setColor(QPalette::Midlight, button.lighter(120));
    p.setColor(QPalette::Mid, button.darker(120));
    p.setColor(QPalette::Dark, base.darker(130));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, QColor(0x6d, 0x5c, 0xa8));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0xc7, 0x9e, 0xf2));
    // The calls above set a role for all colour groups at once, so the disabled colours have to
    // come after them or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    return p;
}

QColor withAlpha(QColor colour, double alpha) {
    // Scales the alpha the colour already has: 0.5 with a factor of 0.6 gives 0.3.
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

}  // namespace

QString cssColour(const QColor& c) {
    // Alpha is written with three decimals and a point whatever the locale, as style sheets need:
    // opaque red is rgba(255, 0, 0, 1.000).
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF(), 0, 'f', 3);
}

Theme& Theme::instance() {
    static Theme* theme = new Theme;  // lives as long as the process
    return *theme;
}

Theme::Theme() {
    // Needs the application object, so instance() must not be called before QApplication exists.
    qApp->installEventFilter(this);
    readPortal();
}

Appearance Theme::appearance() const {
    if (forced_) return *forced_;
    // An empty portal_ equals neither number, so an unknown scheme falls through to the palette
    // like "no preference".
    if (portal_ == 1u) return Appearance::dark;
    if (portal_ == 2u) return Appearance::light;
    return paletteIsDark(QGuiApplication::palette()) ? Appearance::dark : Appearance::light;
}

void Theme::force(std::optional<Appearance> appearance) {
    forced_ = appearance;
    applyPalette();
    emit changed();
}

// Asynchronous, so a missing or slow portal never holds up the window.
void Theme::readPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before the first read, so a change made while the read is under way is not
    // missed.
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read = QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface,
                                                       QStringLiteral("Read"));
    read << appearanceNs << schemeKey;
    // Gives up after two seconds. An error reply, including that timeout, leaves portal_ as it
    // was, so the palette goes on deciding unless a change signal arrives.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError()) setPortalScheme(schemeFrom(reply.value()));
        call->deleteLater();
    });
}

void Theme::settingChanged(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    // The portal sends this signal for its other settings too; anything but the colour scheme is
    // ignored.
    if (args.size() == 3 && args[0].toString() == appearanceNs && args[1].toString() == schemeKey)
        setPortalScheme(schemeFrom(args[2]));
}

void Theme::setPortalScheme(std::optional<uint> scheme) {
    portal_ = scheme;
    applyPalette();
    emit changed();
}

// Brings the application palette in line with an appearance the desktop (or a
// test) asked for; with no such request the palette is left as it is.
void Theme::applyPalette() {
    // Stays empty when neither source asks for an appearance. The palette's own lightness is not
    // counted as a request here, unlike in appearance().
    std::optional<Appearance> wanted = forced_;
    if (!wanted && portal_ == 1u) wanted = Appearance::dark;
    if (!wanted && portal_ == 2u) wanted = Appearance::light;
    const bool dark = paletteIsDark(QGuiApplication::palette());
    if (wanted == Appearance::dark && !dark) {
        // Remembers that the palette was replaced here, so that the branch below undoes only our
        // own change and leaves a palette set elsewhere alone.
        ownPalette_ = true;
        QApplication::setPalette(darkPalette());
    } else if (ownPalette_ && wanted != Appearance::dark) {
        // Also reached when the request merely ends. If the portal goes from 1 to 0 after the dark
        // palette was applied, `wanted` is empty and the style's standard palette returns.
        ownPalette_ = false;
        QApplication::setPalette(QApplication::style()->standardPalette());
    }
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees the events of every object in it, so the check on `watched`
    // keeps one palette change from being reported again for each widget. Our own setPalette()
    // calls arrive here as well, so changed() can come more than once for one switch and its
    // listeners must bear that.
    if (watched == qApp && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
        emit changed();
    return QObject::eventFilter(watched, event);
}

QColor accent(Appearance appearance) {
    return appearance == Appearance::dark ? QColor::fromRgbF(0.78f, 0.62f, 0.95f, 1.0f)
                                          : QColor::fromRgbF(11 / 255.f, 31 / 255.f, 77 / 255.f, 1.0f);
}

QColor accent() { return accent(Theme::instance().appearance()); }

QColor doneGreen() { return QColor::fromRgbF(0.2f, 0.7f, 0.4f, 1.0f); }
QColor doneText() {
    return Theme::instance().appearance() == Appearance::dark ? doneGreen() : QColor(20, 120, 60);
}

namespace {
double relativeLuminance(const QColor& c) {
    // Undoes the sRGB transfer curve, which is a straight line near black and a power curve above
    // it. The weights below apply to linear light and add up to 1, so white has luminance 1 and
    // black 0.
    auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White and
    // black give 1.05 / 0.05 = 21; two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& colour, const QColor& background) {
    // Only the alpha of `colour` counts; that of the background is not read. Black at alpha 0.16
    // over white leaves 0.84 in each channel.
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

QColor textOn(const QColor& fill) {
    const QColor light(Qt::white), dark(0x1b, 0x10, 0x33);
    // Compares the two ratios instead of using a lightness threshold, so the better of the two is
    // picked for any opaque fill. A tie goes to white.
    return contrastRatio(light, fill) >= contrastRatio(dark, fill) ? light : dark;
}

QGradientStops sky() {
    return {
        {0.00, QColor::fromRgbF(0.45f, 0.47f, 0.78f)}, {0.25, QColor::fromRgbF(0.75f, 0.53f, 0.82f)},
        {0.50, QColor::fromRgbF(0.93f, 0.58f, 0.75f)}, {0.75, QColor::fromRgbF(1.0f, 0.64f, 0.64f)},
        {1.00, QColor::fromRgbF(1.0f, 0.75f, 0.59f)},
    };
}

// Follows the palette's text colour, so it turns light or dark with it. The result is translucent:
// use over() to get the colour actually seen before passing it to contrastRatio().
QColor secondaryText() { return withAlpha(QGuiApplication::palette().color(QPalette::WindowText), 0.6); }

QColor quaternaryFill() { return withAlpha(QGuiApplication::palette().color(QPalette::WindowText), 0.16); }

QColor systemRed() {
    // Lighter than the usual dark red, for 4.5:1 on the dark window.
    return Theme::instance().appearance() == Appearance::dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

QColor systemOrange() {
    return Theme::instance().appearance() == Appearance::dark ? QColor(255, 159, 10) : QColor(201, 52, 0);
}

// The accent, which stands out against the window in both appearances.
QColor focusRing() { return accent(); }

QFont headline() {
    QFont f = QApplication::font();
    f.setWeight(QFont::Bold);
    return f;
}

QFont callout() {
    QFont f = QApplication::font();
    // Relative to the application font: 10 points become 9.3.
    f.setPointSizeF(f.pointSizeF() * 0.93);
    return f;
}

QFont caption() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    return f;
}

QFont title3() {
    QFont f = QApplication::font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    return f;
}

// The colours are written into the string as fixed values, so a button whose tint follows the
// appearance needs a new style sheet after changed(). Disabled buttons keep the same hues and only
// lose alpha, down to 0.35 of the fill's and 0.7 of the text's, which lets the window show
// through.
QString prominentStyle(const QColor& tint) {
    // The text that contrasts more; hover and press move away from it a little.
    // The margin leaves room around the fill for the focus ring and its gap.
    const QColor text = textOn(tint);
    // textOn() returns one of just two colours, so comparing with white is enough to know which
    // one it chose.
    const bool lightText = text == QColor(Qt::white);
    const QColor hover = lightText ? tint.lighter(115) : tint.darker(106);
    const QColor pressed = lightText ? tint.lighter(130) : tint.darker(115);
    return QStringLiteral(
               "QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px;"
               " padding: 5px 14px; margin: 4px; font-weight: 600; }"
               "QPushButton:hover { background-color: %3; }"
               "QPushButton:pressed { background-color: %4; }"
               "QPushButton:disabled { background-color: %5; color: %6; }")
        .arg(cssColour(tint), cssColour(text), cssColour(hover), cssColour(pressed), cssColour(withAlpha(tint, 0.35)),
             cssColour(withAlpha(text, 0.7)));
}

}  // namespace kolvex::ui
