// Screenshots of the real window on an X display, in light and in dark
// appearance, with three rows: one waiting, one being converted, one done.
// The PNG files go to the folder in KOLVEX_SCREENSHOTS.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <condition_variable>
#include <mutex>

#include "queue/support.h"
#include "ui/content_view.h"
#include "ui/item_row.h"
#include "ui/main_window.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

using test::allAnalysed;
using test::settle;
using test::waitFor;

// A conversion that finishes at once, except for converting.mp4, which reports
// a step of the second pass and then waits to be let go.
struct Conversions {
    std::mutex mutex;
    std::condition_variable wake;
    bool holding = false, released = false;

    Model::Converter converter() {
        return [this](const std::string& src, Look, Scene, const std::optional<std::string>&,
                      const Model::Progress& progress) {
            if (src.find("converting.mp4") != std::string::npos) {
                progress(0.55, "Step 2 of 2 · Correcting colours · 40 %");
                std::unique_lock lock(mutex);
                holding = true;
                wake.wait(lock, [this] { return released; });
            }
            return src.substr(0, src.rfind('.')) + "_color.mov";
        };
    }
    bool isHolding() {
        std::lock_guard lock(mutex);
        return holding;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
};

bool near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

double meanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) sum += image.pixelColor(x, y).lightness();
    return sum / ((image.height() + 3) / 4 * ((image.width() + 3) / 4));
}

QImage grab(QWidget& window, const QString& file) {
    settle(400);
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shot.save(file)) << file.toStdString();
    return shot;
}

// Saves the empty window, the three rows (returned) and the finished batch.
QImage shoot(Appearance appearance, const QString& out) {
    const QString name = appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
    Theme::instance().force(appearance);
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    Conversions conversions;
    MainWindow window({QStringLiteral("kolvex-color")});
    Model& model = window.content().model();
    model.setConverter(conversions.converter());
    model.setCompletionSound([] {});
    bool ended = false;
    QObject::connect(&model, &Model::runFinished, [&] { ended = true; });
    window.resize(960, 760);
    window.show();
    EXPECT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    grab(window, out + QStringLiteral("/window-empty-%1.png").arg(name));

    model.add({test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QStringLiteral("done.mp4"))});
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.start();
    EXPECT_TRUE(waitFor([&] { return ended; }));
    model.add({test::copyClip(QStringLiteral("meta.mov"), dir, QStringLiteral("converting.mp4")),
               test::copyClip(QStringLiteral("hevc_hlg.mov"), dir, QStringLiteral("waiting.mov"))});
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && window.content().rows().size() == 3; }));
    // The waiting row with both choosers open, as a user checking what was found.
    window.content().rows()[2]->findChild<QPushButton*>(QStringLiteral("cameraChange"))->click();
    window.content().rows()[2]->findChild<QPushButton*>(QStringLiteral("sceneChange"))->click();
    ended = false;
    model.start();
    EXPECT_TRUE(waitFor([&] { return conversions.isHolding(); }));
    const QImage shot = grab(window, out + QStringLiteral("/window-%1.png").arg(name));

    conversions.release();
    EXPECT_TRUE(waitFor([&] { return ended; }));
    grab(window, out + QStringLiteral("/window-finished-%1.png").arg(name));
    return shot;
}

TEST(Screenshots, LightAndDarkWindowsWithThreeRows) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    const QImage light = shoot(Appearance::light, out);
    const QImage dark = shoot(Appearance::dark, out);
    const QGradientStops stops = sky();
    for (const QImage* shot : {&light, &dark}) {
        ASSERT_FALSE(shot->isNull());
        EXPECT_GE(shot->width(), 760);
        EXPECT_GE(shot->height(), 560);
        QSet<QRgb> colours;
        for (int y = 0; y < shot->height(); y += 2)
            for (int x = 0; x < shot->width(); x += 2) colours.insert(shot->pixel(x, y));
        EXPECT_GT(colours.size(), 200) << "too few colours: a blank or flat picture";
        // The sky bar: its first stop at the top left, its last at the top right.
        EXPECT_TRUE(near(shot->pixelColor(1, 2), stops.first().second, 6));
        EXPECT_TRUE(near(shot->pixelColor(shot->width() - 2, 2), stops.last().second, 6));
    }
    EXPECT_LT(meanLightness(dark) + 60, meanLightness(light));
}

}  // namespace
}  // namespace kolvex::ui

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir settings;  // the window's kept choices, never the user's own
    QCoreApplication::setOrganizationName(QStringLiteral("kolvex-tests"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
