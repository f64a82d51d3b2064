// SPDX-License-Identifier: GPL-3.0-or-later
// Screenshots of the real window on an X display, in light and in dark
// appearance, with three rows: one waiting, one being converted, one done.
// The PNG files go to the folder in KOLVEX_SCREENSHOTS.
#include <gtest/gtest.h>

#include <cerrno>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QComboBox>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QPushButton>
#include <QUrl>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QWindow>
#include <condition_variable>
#include <mutex>

#include "cards.h"
#include "platform/error.h"
#include "queue/support.h"
#include "ui/content_view.h"
#include "ui/item_row.h"
#include "ui/main_window.h"
#include "ui/preview_pair.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

using test::allAnalysed;
using test::settle;
using test::waitFor;

// A conversion that finishes at once, except for converting.mp4, which reports
// a step of the second pass and then waits to be let go, fails.mp4, which
// fails as an unreadable file does, and timecode.mp4, whose movie leaves its
// timecode out.
struct Conversions {
    std::mutex mutex;
    std::condition_variable wake;
    bool holding = false, released = false;
    bool stopped = false;  // let go by Stop: fails as a cancelled job does

    Model::Converter converter() {
        return [this](const std::string& src, Look, Scene, const std::optional<std::string>& outDir,
                      const Model::Progress& progress) -> Model::Converted {
            if (src.find("converting.mp4") != std::string::npos) {
                progress(0.55, "Step 2 of 2 · Correcting colours · 40 %");
                std::unique_lock lock(mutex);
                holding = true;
                wake.wait(lock, [this] { return released; });
                holding = false;
                if (stopped) throw Error(ErrorKind::cancelled, 0, "Stopped before the movie was complete");
            }
            if (src.find("fails.mp4") != std::string::npos)
                throw Error(ErrorKind::file, EIO, "Could not read " + src + ": Input/output error");
            const std::string out = src.substr(0, src.rfind('.')) + "_color.mov";
            std::vector<std::string> notes;
            if (src.find("timecode.mp4") != std::string::npos)
                notes.push_back("The timecode of " + src + " was left out: its description is incomplete.");
            return {outDir ? *outDir + out.substr(out.rfind('/')) : out, notes};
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

// The window on the display in one appearance, converting with Conversions,
// with a folder for its clips.
struct Stage {
    QString name;
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Conversions conversions;
    MainWindow window{{QStringLiteral("kolvex-color")}};
    Model& model = window.content().model();
    bool ended = false;  // a run has ended since it was last cleared

    explicit Stage(Appearance appearance)
        : name(appearance == Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light")) {
        Theme::instance().force(appearance);
        model.setConverter(conversions.converter());
        window.content().setCompletionSound([] {});
        QObject::connect(&model, &Model::runFinished, [this] { ended = true; });
        window.resize(960, 760);
        window.show();
        EXPECT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }

    QImage shootRows(const QString& out);
    void shootCard(const QString& out);
    void shootStates(const QString& out);
    void shootPreviews(const QString& out);
    void shootNotes(const QString& out);
};

// Two cards' GOPR0001.MP4, each row naming its folder, a clip whose movie
// left its timecode out, and one that failed: waiting, then after the run.
void Stage::shootNotes(const QString& out) {
    ContentView& view = window.content();
    QStringList clips;
    for (const char* card : {"CARD_A", "CARD_B"}) {
        QDir folder(dir.filePath(QStringLiteral("%1/DCIM/100GOPRO").arg(QLatin1String(card))));
        QDir().mkpath(folder.path());
        clips << test::copyClip(QStringLiteral("h264_aac.mp4"), folder, QStringLiteral("GOPR0001.MP4"));
    }
    clips << test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QStringLiteral("timecode.mp4"))
          << test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QStringLiteral("fails.mp4"));
    model.add(clips);
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == 4; }));
    grab(window, out + QStringLiteral("/window-same-names-%1.png").arg(name));
    ended = false;
    model.start();
    EXPECT_TRUE(waitFor([&] { return ended; }));
    grab(window, out + QStringLiteral("/window-notes-%1.png").arg(name));
}

// Saves the empty window, the three rows (returned) and the finished batch.
QImage Stage::shootRows(const QString& out) {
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

// The states of a run and of adding files: a run where all fail, one with a failure, Stop
// pressed, a folder chosen for the new files (with the keyboard focus on
// Start), the notice of skipped files, and a folder of 50 clips just dropped.
void Stage::shootStates(const QString& out) {
    ContentView& view = window.content();
    auto runToEnd = [&] {
        ended = false;
        model.start();
        EXPECT_TRUE(waitFor([&] { return ended; }));
    };

    // A run where every clip fails, then a run of three where one fails.
    for (const char* clip : {"card fails.mp4", "phone fails.mp4"})
        model.add({test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QLatin1String(clip))});
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == 2; }));
    runToEnd();
    grab(window, out + QStringLiteral("/window-all-failed-%1.png").arg(name));
    for (const ItemPtr& item : QList<ItemPtr>(model.items())) model.remove(item);
    EXPECT_TRUE(waitFor([&] { return view.rows().isEmpty(); }));

    for (const char* clip : {"beach.mp4", "fails.mp4", "hike.mp4"})
        model.add({test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QLatin1String(clip))});
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == 3; }));
    runToEnd();
    grab(window, out + QStringLiteral("/window-failure-%1.png").arg(name));

    // Stop pressed while a clip is converted.
    model.clearFinished();
    model.remove(model.items().first());  // the failed one
    model.add({test::copyClip(QStringLiteral("meta.mov"), dir, QStringLiteral("converting.mp4")),
               test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QStringLiteral("after.mp4"))});
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == 2; }));
    ended = false;
    model.start();
    EXPECT_TRUE(waitFor([&] { return conversions.isHolding(); }));
    grab(window, out + QStringLiteral("/window-stop-running-%1.png").arg(name));
    view.findChild<QPushButton*>(QStringLiteral("stop"))->click();
    {
        std::lock_guard lock(conversions.mutex);
        conversions.stopped = true;
        conversions.released = true;
        conversions.wake.notify_all();
    }
    EXPECT_TRUE(waitFor([&] { return ended; }));
    grab(window, out + QStringLiteral("/window-stopped-%1.png").arg(name));

    // A folder chosen for the new files; the keyboard focus on Start.
    const QString exports = dir.filePath(QStringLiteral("Exports"));
    QDir().mkpath(exports);
    view.setFolderChooser([&](QWidget*) { return std::optional(exports); });
    auto* saveTo = view.findChild<QComboBox*>(QStringLiteral("saveTo"));
    emit saveTo->activated(saveTo->count() - 1);
    QApplication::setActiveWindow(&window);
    view.findChild<QPushButton*>(QStringLiteral("start"))->setFocus(Qt::TabFocusReason);
    grab(window, out + QStringLiteral("/window-save-folder-%1.png").arg(name));
    view.saveNextToOriginals();

    // Files that are not videos, dropped on a full list.
    for (const char* other : {"notes.txt", "IMG_0001.JPG"}) test::touch(dir.filePath(QLatin1String(other)));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("notes.txt"))),
                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("IMG_0001.JPG"))),
                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("after.mp4")))});
    QDragEnterEvent enter(QPoint(400, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    grab(window, out + QStringLiteral("/window-drag-over-list-%1.png").arg(name));
    QDropEvent drop(QPointF(400, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    grab(window, out + QStringLiteral("/window-skipped-%1.png").arg(name));

    // A card folder of 50 clips, the moment its rows are made.
    model.clearFinished();
    for (const ItemPtr& item : QList<ItemPtr>(model.items())) model.remove(item);
    QDir card(dir.filePath(QStringLiteral("DCIM")));
    dir.mkdir(QStringLiteral("DCIM"));
    for (int i = 1; i <= 50; ++i)
        test::copyClip(QStringLiteral("h264_aac.mp4"), card, QStringLiteral("C%1.MP4").arg(i, 4, 10, QLatin1Char('0')));
    view.open({card.path()});
    EXPECT_TRUE(waitFor([&] { return view.rows().size() >= 8; }));
    settle(60);  // one frame drawn and shown; analyses may still be going or done
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    EXPECT_TRUE(shot.save(out + QStringLiteral("/window-fifty-%1.png").arg(name)));
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == 50; }));
    grab(window, out + QStringLiteral("/window-fifty-analysed-%1.png").arg(name));
}

// A Sony card dropped on the empty window: a row for each original (one of
// them S-Log3 by its sidecar) and the note of what was left out.
void Stage::shootCard(const QString& out) {
    ContentView& view = window.content();
    model.setPreviews(true);
    const QString root = dir.filePath(QStringLiteral("SONY A7 card"));
    const test::Card card = test::makeCard("sony", root.toStdString());
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(root)});
    QDragEnterEvent enter(QPoint(400, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    QDropEvent drop(QPointF(400, 400), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drop);
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model) && view.rows().size() == qsizetype(card.originals.size()); }));
    auto* notice = view.findChild<QLabel*>(QStringLiteral("notice"));
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), QStringLiteral("4 proxies and thumbnails left out"));
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(model.items().begin(), model.items().end(), [](const ItemPtr& i) { return i->preview(); });
    }));
    grab(window, out + QStringLiteral("/window-card-%1.png").arg(name));
}

// The rows' before/after pictures of a log clip, a real HLG phone clip and a
// snow clip, then the larger view of the HLG clip and of the small log clip,
// each with the split in the middle.
void Stage::shootPreviews(const QString& out) {
    ContentView& view = window.content();
    window.resize(960, 1000);  // the three rows in full
    model.setPreviews(true);
    const QString media = qEnvironmentVariable("KOLVEX_MEDIA");
    const QString hlg = dir.filePath(QStringLiteral("phone HLG.mp4"));
    QFile::copy(media + QStringLiteral("/android14-hevc-hlg.mp4"), hlg);
    model.add({test::copyClip(QStringLiteral("slog3_street.mp4"), dir, QStringLiteral("street S-Log3.mp4")), hlg,
               test::copyClip(QStringLiteral("snow_sky.mp4"), dir, QStringLiteral("ski slope.mp4"))});
    EXPECT_TRUE(waitFor([&] {
        return allAnalysed(model) && view.rows().size() == 3 &&
               std::all_of(model.items().begin(), model.items().end(), [](const ItemPtr& i) { return i->preview().has_value(); });
    }));
    grab(window, out + QStringLiteral("/window-previews-%1.png").arg(name));

    for (const auto& [row, file] : {std::pair{1, "preview-view-hlg"}, std::pair{0, "preview-view-small"}}) {
        auto* pair = view.rows()[row]->findChild<PreviewPair*>(QStringLiteral("preview"));
        const QPointF at = pair->rect().center();
        QMouseEvent release(QEvent::MouseButtonRelease, at, pair->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(pair, &release);
        EXPECT_TRUE(waitFor([&] { return pair->openView() && pair->openView()->isVisible(); }));
        if (!pair->openView()) continue;
        QWidget* large = pair->openView();
        EXPECT_EQ(large->findChild<QSlider*>(QStringLiteral("split"))->value(), 500);
        settle(400);
        // The popup is a window of its own: the screen where it is, with the main window around it.
        const QRect area = large->geometry().adjusted(-40, -40, 40, 40);
        const QImage shot = large->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        EXPECT_TRUE(shot.save(out + QStringLiteral("/%1-%2.png").arg(QLatin1String(file), name)));
        large->close();
        EXPECT_TRUE(waitFor([&] { return !pair->openView(); }));
    }
}

TEST(Screenshots, LightAndDarkRowsWithPreviewsAndTheLargerView) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) Stage(appearance).shootPreviews(out);
}

TEST(Screenshots, LightAndDarkStatesOfARunAndOfAdding) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) Stage(appearance).shootStates(out);
}

TEST(Screenshots, LightAndDarkSameNamesNotesAndAFailure) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) Stage(appearance).shootNotes(out);
}

TEST(Screenshots, LightAndDarkDroppedMemoryCard) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    for (Appearance appearance : {Appearance::light, Appearance::dark}) Stage(appearance).shootCard(out);
}

TEST(Screenshots, LightAndDarkWindowsWithThreeRows) {
    const QString out = qEnvironmentVariable("KOLVEX_SCREENSHOTS", QDir::currentPath());
    QDir().mkpath(out);
    const QImage light = Stage(Appearance::light).shootRows(out);
    const QImage dark = Stage(Appearance::dark).shootRows(out);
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
