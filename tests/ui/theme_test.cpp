// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>

#include "ui/content_view.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

// Compares red, green and blue separately and ignores alpha; the tolerance absorbs rounding when a
// float colour such as 0.45 (114.75 of 255) is painted into 8-bit pixels.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(Theme, AccentFollowsTheAppearanceAndTheRestStays) {
    Theme& theme = Theme::instance();
    theme.force(Appearance::dark);
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    EXPECT_EQ(accent(), QColor::fromRgbF(0.78f, 0.62f, 0.95f));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);  // the window follows
    // Captured while dark is forced, so the comparison under light shows that this colour does not
    // depend on the appearance.
    const QColor greenInDark = doneGreen();

    theme.force(Appearance::light);
    EXPECT_EQ(accent(), QColor::fromRgbF(11 / 255.f, 31 / 255.f, 77 / 255.f));
    EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(doneGreen(), greenInDark);
    EXPECT_EQ(doneGreen(), QColor::fromRgbF(0.2f, 0.7f, 0.4f));

    // Not forced and no word from a desktop portal here: the palette decides.
    const QPalette before = QApplication::palette();
    // Drops the override; the palette saved just before was taken under forced light, which is why
    // restoring it must give light again.
    theme.force(std::nullopt);
    // An empty scheme and 0 both leave the choice to the palette; with another value these checks
    // are skipped.
    if (!theme.portalScheme() || *theme.portalScheme() == 0) {
        QPalette dark = before;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        // Window lightness is now 30, below the 128 midpoint, and no further force() call is made.
        QApplication::setPalette(dark);
        EXPECT_EQ(theme.appearance(), Appearance::dark);
        EXPECT_EQ(accent(), accent(Appearance::dark));
        QApplication::setPalette(before);
        EXPECT_EQ(theme.appearance(), Appearance::light);
    }
}

TEST(Theme, SkyBarRunsFromTheFirstStopOnTheLeftToTheLastOnTheRight) {
    const QGradientStops stops = sky();
    ASSERT_EQ(stops.size(), 5);
    // Expected positions are 0, 0.25, 0.5, 0.75 and 1; the size assertion above keeps the indexing
    // in range.
    for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(stops[i].first, 0.25 * i);
    EXPECT_EQ(stops.first().second, QColor::fromRgbF(0.45f, 0.47f, 0.78f));
    EXPECT_EQ(stops.last().second, QColor::fromRgbF(1.0f, 0.75f, 0.59f));

    ContentView view({QStringLiteral("kolvex-color")});
    view.resize(800, 600);
    view.show();
    QWidget* bar = view.findChild<QWidget*>(QStringLiteral("sky"));
    ASSERT_NE(bar, nullptr);
    const QImage image = view.grab().toImage();
    ASSERT_EQ(bar->height(), 5);
    // Row 2 is the middle of the five-pixel bar.
    EXPECT_TRUE(near(image.pixelColor(0, 2), stops.first().second));
    EXPECT_TRUE(near(image.pixelColor(image.width() - 1, 2), stops.last().second));
    // At width 800 this samples pixel 400, whose centre lies at 400.5/800, slightly past the 0.5
    // stop, hence the wider tolerance.
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, 2), stops[2].second, 3));
}

}  // namespace
}  // namespace kolvex::ui
