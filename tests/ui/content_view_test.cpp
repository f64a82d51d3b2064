// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDragEnterEvent>
#include <QProcess>
#include <QSettings>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <memory>
#include <optional>
#include <unistd.h>

#include "byte_names.h"
#include "cards.h"
#include "queue/support.h"
#include "ui/content_view.h"
#include "ui/item_row.h"
#include "ui/row_text.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

using test::allAnalysed;
using test::settle;
using test::waitFor;

class Window : public ::testing::Test {
protected:
    test::ByteNamedDir tmp;  // may hold names that are not UTF-8
    QDir dir{tmp.path()};
    test::FakeJobs jobs;
    std::unique_ptr<ContentView> view;
    QList<QStringList> adds;
    QList<QStringList> reveals;
    std::optional<QStringList> answer;  // what the chooser returns
    std::function<void()> whenChoosing = [] {};
    int chooserRuns = 0;
    bool runEnded = false;
    int sounds = 0;  // completion sounds played

    void SetUp() override { jobs.reports = 3; }
    void TearDown() override {
        if (view) {
            EXPECT_TRUE(waitFor([&] { return allAnalysed(view->model()) && !view->model().running(); }));
        }
    }

    void make(QStringList arguments = {QStringLiteral("kolvex-color")}, bool show = true, bool realJobs = false) {
        view = std::make_unique<ContentView>(arguments);
        Model& model = view->model();
        if (!realJobs) model.setConverter(jobs.converter());
        sounds = 0;
        view->setCompletionSound([this] { ++sounds; });
        QObject::connect(&model, &Model::runFinished, [this] { runEnded = true; });
        view->setChooser([this](QWidget*) {
            ++chooserRuns;
            whenChoosing();
            return answer;
        });
        view->setReveal([this](const QStringList& paths) { reveals << paths; });
        QObject::connect(view.get(), &ContentView::added, [this](const QStringList& paths) { adds << paths; });
        view->resize(900, 700);
        if (show) view->show();
        settle(50);
    }
    QString clip(const QString& name, const QDir& in) { return test::copyClip(QStringLiteral("h264_aac.mp4"), in, name); }
    QString clip(const QString& name) { return clip(name, dir); }

    // Adds through the chooser, as "Add videos…" or "Choose videos…" does.
    void choose(const QStringList& paths) {
        answer = paths;
        view->pick();
        answer.reset();
    }
    bool ready() {
        return waitFor([&] {
            return allAnalysed(view->model()) && view->rows().size() == view->model().items().size() &&
                   button("start")->isEnabled() == view->model().canStart();
        });
    }
    void run() {
        runEnded = false;
        button("start")->click();
        ASSERT_TRUE(waitFor([&] { return runEnded; }));
        settle();
    }

    template <class W = QWidget>
    W* part(const char* name) {
        W* w = view->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QPushButton* button(const char* name) { return part<QPushButton>(name); }
    bool shown(const char* name) { return part(name)->isVisible(); }
    QString text(const char* name) { return part<QLabel>(name)->text(); }
};

TEST_F(Window, EmptyQueueShowsTheDropZoneAndOneFileTheListWithBothButtons) {
    make();
    EXPECT_TRUE(shown("dropZone"));
    EXPECT_FALSE(shown("list"));
    EXPECT_FALSE(shown("addVideos"));
    EXPECT_FALSE(shown("start"));
    EXPECT_FALSE(shown("banner"));

    answer = QStringList{clip(QStringLiteral("a.mp4"))};
    button("choose")->click();  // the drop zone's "Choose videos…"
    EXPECT_EQ(chooserRuns, 1);
    EXPECT_EQ(adds, (QList<QStringList>{*answer}));
    answer.reset();
    ASSERT_TRUE(ready());
    EXPECT_FALSE(shown("dropZone"));
    EXPECT_TRUE(shown("list"));
    EXPECT_TRUE(shown("addVideos"));
    EXPECT_TRUE(button("addVideos")->isEnabled());
    EXPECT_TRUE(shown("start"));
    EXPECT_EQ(button("start")->text(), QStringLiteral("Start"));
    EXPECT_TRUE(button("start")->isEnabled());
    EXPECT_GE(button("start")->width(), 80);
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows()[0]->item(), view->model().items()[0]);
    EXPECT_TRUE(view->rows()[0]->isVisible());

    // "Add videos…" opens the chooser too; cancelling it changes nothing.
    button("addVideos")->click();
    EXPECT_EQ(chooserRuns, 2);
    EXPECT_EQ(adds.size(), 1);

    // Removing the last row brings the drop zone back.
    view->rows()[0]->findChild<QPushButton*>(QStringLiteral("remove"))->click();
    ASSERT_TRUE(waitFor([&] { return view->rows().isEmpty(); }));
    EXPECT_TRUE(shown("dropZone"));
    EXPECT_FALSE(shown("start"));
}

TEST_F(Window, WhileRunningAddIsOffStartSaysWorkingRowsAreLockedAndNoBanner) {
    make();
    choose({clip(QStringLiteral("a.mp4")), clip(QStringLiteral("b.mp4"))});
    ASSERT_TRUE(ready());
    jobs.holdOn = QStringLiteral("a.mp4");
    button("start")->click();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    settle();
    EXPECT_FALSE(button("addVideos")->isEnabled());
    EXPECT_EQ(button("start")->text(), QStringLiteral("Working…"));
    EXPECT_FALSE(button("start")->isEnabled());
    EXPECT_FALSE(shown("banner"));
    ASSERT_EQ(view->rows().size(), 2);
    for (ItemRow* row : view->rows()) {
        EXPECT_TRUE(row->locked());
        EXPECT_FALSE(row->findChild<QPushButton*>(QStringLiteral("cameraChange"))->isVisible());
    }
    // Only the row being converted cannot be removed.
    EXPECT_FALSE(view->rows()[0]->findChild<QPushButton*>(QStringLiteral("remove"))->isVisible());
    EXPECT_TRUE(view->rows()[1]->findChild<QPushButton*>(QStringLiteral("remove"))->isVisible());
    // A file dropped or chosen during the run still joins, locked like the others.
    choose({clip(QStringLiteral("c.mp4"))});
    ASSERT_TRUE(waitFor([&] { return view->rows().size() == 3; }));
    EXPECT_TRUE(view->rows()[2]->locked());

    runEnded = false;
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    ASSERT_TRUE(ready());
    EXPECT_TRUE(button("addVideos")->isEnabled());
    EXPECT_EQ(button("start")->text(), QStringLiteral("Start"));
    EXPECT_TRUE(button("start")->isEnabled());  // c.mp4 waits for the next Start
    EXPECT_TRUE(shown("banner"));
    for (ItemRow* row : view->rows()) EXPECT_FALSE(row->locked());
}

TEST_F(Window, BannerCountsTheFinishedVideos) {
    struct Case {
        int n;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {1, "All done! 1 video is colour corrected.", "The new file is next to the original."},
        {3, "All done! 3 videos are colour corrected.", "The new files are next to the originals."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        make();
        QStringList clips;
        for (int i = 0; i < c.n; ++i) clips << clip(QStringLiteral("n%1-%2.mp4").arg(c.n).arg(i));
        choose(clips);
        ASSERT_TRUE(ready());
        EXPECT_FALSE(shown("banner"));
        run();
        EXPECT_EQ(sounds, 1);  // the completed run is heard once
        EXPECT_TRUE(shown("banner"));
        EXPECT_EQ(text("bannerTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(text("bannerDetail"), QString::fromUtf8(c.detail));
    }
}

// What the banner says after a run that was stopped or in which clips failed
// (every one of them, too).
TEST_F(Window, BannerTellsOfAStopAndOfFailures) {
    struct Case {
        int clips;
        QSet<QString> failing;
        bool stopOnSecond;
        const char* title;
        const char* detail;
    };
    const Case cases[] = {
        {2, {}, true, "1 video is colour corrected. Stopped before 1 more.", "The new file is next to the original."},
        {2, {"c0.mp4", "c1.mp4"}, false, "2 videos could not be done.", "Why is said under each one."},
        {1, {"c0.mp4"}, false, "1 video could not be done.", "Why is said under each one."},
        {3, {"c1.mp4"}, true, "1 video is colour corrected. Stopped before 1 more. 1 could not be done.",
         "The new file is next to the original."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        jobs.failing = c.failing;
        jobs.holdOn.clear();
        jobs.released = false;
        make();
        QStringList clips;
        for (int i = 0; i < c.clips; ++i) clips << clip(QStringLiteral("c%1.mp4").arg(i));
        choose(clips);
        ASSERT_TRUE(ready());
        if (c.stopOnSecond) {
            const QString second = c.clips == 3 ? QStringLiteral("c2.mp4") : QStringLiteral("c1.mp4");
            jobs.holdOn = second;
            jobs.failing.insert(second);  // as a real job throws once stopped
            runEnded = false;
            button("start")->click();
            ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
            button("stop")->click();
            jobs.release();
            ASSERT_TRUE(waitFor([&] { return runEnded; }));
            settle();
        } else {
            run();
        }
        EXPECT_TRUE(shown("banner"));
        EXPECT_EQ(text("bannerTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(text("bannerDetail"), QString::fromUtf8(c.detail));
        view.reset();
    }
}

// After a run with failures the list shows the first failed row.
TEST_F(Window, AfterFailuresTheFirstFailedRowIsInView) {
    make();
    view->resize(900, 600);
    QStringList clips;
    for (int i = 0; i < 10; ++i) clips << clip(QStringLiteral("c%1.mp4").arg(i));
    jobs.failing = {QStringLiteral("c1.mp4"), QStringLiteral("c8.mp4")};  // the list follows the run down past c1
    choose(clips);
    ASSERT_TRUE(ready());
    auto* list = part<QScrollArea>("list");
    list->verticalScrollBar()->setValue(0);
    run();
    settle(100);
    ItemRow* failed = view->rows()[1];
    const QRect inView(failed->mapTo(list->viewport(), QPoint()), failed->size());
    EXPECT_TRUE(list->viewport()->rect().contains(inView)) << inView.y() << " of " << list->viewport()->height();
}

TEST_F(Window, BannerRevealsOnlyResultsAndDoAnotherFileClearsFirst) {
    make();
    const QString a = clip(QStringLiteral("a.mp4"));
    const QString b = clip(QStringLiteral("b.mp4"));
    const QString c = clip(QStringLiteral("c.mp4"));
    jobs.failing.insert(QStringLiteral("b.mp4"));
    choose({a, b, c});
    ASSERT_TRUE(ready());
    run();
    ASSERT_EQ(view->model().justFinished(), 2);
    // Not "All done!": one of the run could not be done, and its row stays red.
    EXPECT_EQ(text("bannerTitle"), QStringLiteral("2 videos are colour corrected. 1 could not be done."));
    EXPECT_TRUE(view->rows()[1]->item()->failed());

    button("bannerShow")->click();
    EXPECT_EQ(reveals, (QList<QStringList>{{dir.filePath("a_color.mov"), dir.filePath("c_color.mov")}}));

    qsizetype itemsWhenChoosing = -1;
    int finishedWhenChoosing = -1;
    whenChoosing = [&] {
        itemsWhenChoosing = view->model().items().size();
        finishedWhenChoosing = view->model().justFinished();
    };
    const int runsBefore = chooserRuns;
    button("bannerAnother")->click();  // the chooser is cancelled
    EXPECT_EQ(chooserRuns, runsBefore + 1);
    EXPECT_EQ(itemsWhenChoosing, 1);  // only the failed one was left
    EXPECT_EQ(finishedWhenChoosing, 0);
    settle();
    EXPECT_FALSE(shown("banner"));
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->rows()[0]->item()->url(), b);
    EXPECT_EQ(adds.size(), 1);  // nothing added by the cancelled chooser
}

// The left edge of the drop zone, where the dashed border runs.
int accentPixelsOnTheBorder(QWidget* zone) {
    const QImage image = zone->grab().toImage();
    const QRgb want = accent().rgb();
    int count = 0;
    for (int y = 30; y < image.height() - 30; ++y)
        if (image.pixelColor(1, y).rgb() == want) ++count;
    return count;
}

TEST_F(Window, DropOfAFolderAndTwoFilesMakesThreeAddCalls) {
    make();
    QDir shots(dir.filePath(QStringLiteral("shots")));
    ASSERT_TRUE(dir.mkdir(QStringLiteral("shots")));
    clip(QStringLiteral("s2.mov"), shots);
    clip(QStringLiteral("s1.mp4"), shots);
    test::touch(shots.filePath(QStringLiteral("notes.txt")));
    const QString x = clip(QStringLiteral("x.mp4"));
    const QString y = clip(QStringLiteral("y.MP4"));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(shots.path()), QUrl::fromLocalFile(x), QUrl::fromLocalFile(y),
                  QUrl(QStringLiteral("https://example.org/video.mp4"))});
    QWidget* zone = part("dropZone");
    EXPECT_EQ(accentPixelsOnTheBorder(zone), 0);

    QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(view->hover());
    EXPECT_GT(accentPixelsOnTheBorder(zone), 50);  // dashed in accent while the drag is over
    QDragLeaveEvent leave;
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(view->hover());
    EXPECT_EQ(accentPixelsOnTheBorder(zone), 0);

    QApplication::sendEvent(view.get(), &enter);
    QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(view->hover());
    ASSERT_TRUE(waitFor([&] { return adds.size() == 3; }));
    EXPECT_EQ(adds, (QList<QStringList>{{shots.path()}, {x}, {y}}));
    ASSERT_TRUE(ready());
    ASSERT_EQ(view->rows().size(), 4);
    const QStringList names = test::fileNames(view->model().items());
    EXPECT_EQ(names, (QStringList{"s1.mp4", "s2.mov", "x.mp4", "y.MP4"}));
    for (qsizetype i = 0; i < view->rows().size(); ++i) EXPECT_EQ(view->rows()[i]->item(), view->model().items()[i]);
    // What was not added is said, not dropped silently.
    EXPECT_TRUE(shown("notice"));
    EXPECT_EQ(text("notice"), QStringLiteral("1 file skipped: not a video"));

    // Over the full list a drag is shown as over the empty drop zone.
    QWidget* outline = part("listOutline");
    EXPECT_FALSE(outline->isVisible());
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(outline->isVisible());
    const QImage lit = outline->grab().toImage();
    int accentOnLeft = 0;
    for (int y = 30; y < lit.height() - 30; ++y) accentOnLeft += lit.pixelColor(1, y).rgb() == accent().rgb();
    EXPECT_GT(accentOnLeft, 50);
    QApplication::sendEvent(view.get(), &leave);
    EXPECT_FALSE(outline->isVisible());

    // A drag of something that is not a file is refused.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &other);
    EXPECT_FALSE(other.isAccepted());
    EXPECT_FALSE(view->hover());
}

TEST_F(Window, CommandLinePathsThatExistAreAddedOnceWhenTheWindowFirstAppears) {
    const QString existing = clip(QStringLiteral("given.mp4"));
    make({QStringLiteral("kolvex-color"), existing, dir.filePath(QStringLiteral("missing.mp4"))}, /*show=*/false);
    EXPECT_TRUE(adds.isEmpty());
    view->show();
    settle();
    EXPECT_EQ(adds, (QList<QStringList>{{existing}}));
    view->hide();
    view->show();
    settle();
    EXPECT_EQ(adds.size(), 1);
    ASSERT_TRUE(ready());
    EXPECT_EQ(test::fileNames(view->model().items()), QStringList{QStringLiteral("given.mp4")});

    // Nothing that exists: no call at all.
    make({QStringLiteral("kolvex-color"), dir.filePath(QStringLiteral("gone.mov"))});
    EXPECT_EQ(adds.size(), 1);
}

TEST_F(Window, ReturnPressesStartOnlyWhenItCanStart) {
    make();
    QTest::keyClick(view.get(), Qt::Key_Return);  // empty queue
    EXPECT_FALSE(view->model().running());

    choose({clip(QStringLiteral("a.mp4"))});
    ASSERT_TRUE(ready());
    view->model().items()[0]->setResult(dir.filePath(QStringLiteral("a_color.mov")));  // nothing waits
    settle();
    ASSERT_FALSE(view->model().canStart());
    QTest::keyClick(view.get(), Qt::Key_Return);
    EXPECT_FALSE(view->model().running());

    choose({clip(QStringLiteral("b.mp4"))});
    ASSERT_TRUE(ready());
    ASSERT_TRUE(view->model().canStart());
    // Return on a focused button presses that button, not Start.
    const int runs = chooserRuns;
    QTest::keyClick(button("addVideos"), Qt::Key_Return);
    EXPECT_EQ(chooserRuns, runs + 1);
    QTest::keyClick(view->rows()[1]->findChild<QPushButton*>(QStringLiteral("cameraChange")), Qt::Key_Return);
    EXPECT_TRUE(view->rows()[1]->changingCamera());
    settle();
    EXPECT_FALSE(view->model().running());
    // With no button focused (the row itself), Return reaches the default button.
    runEnded = false;
    QTest::keyClick(view->rows()[1], Qt::Key_Return);
    EXPECT_TRUE(view->model().running());
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    EXPECT_EQ(jobs.called(), QStringList{QStringLiteral("b.mp4")});
}

// The whole way with the real analysis and conversion: a clip named on the
// command line is analysed, converted on Start with its progress showing, and
// the banner reports it.
TEST_F(Window, ClipFromTheCommandLineIsConvertedAndReported) {
    const QString source = clip(QStringLiteral("holiday.mp4"));
    make({QStringLiteral("kolvex-color"), source}, /*show=*/true, /*realJobs=*/true);
    ASSERT_TRUE(ready());
    ASSERT_EQ(view->rows().size(), 1);
    ItemRow* row = view->rows()[0];
    auto line = [&](const char* name) {
        return row->findChild<QLabel*>(QLatin1String(name))->text().remove(QChar(0x200B));  // as shown
    };
    EXPECT_EQ(line("cameraSentence"), cameraSentence(*view->model().items()[0]));
    EXPECT_FALSE(line("cameraSentence").isEmpty());
    EXPECT_EQ(line("sceneSentence"), QStringLiteral("We don't see much snow in this video. Using Everyday."));

    QStringList statuses;
    QObject::connect(view->model().items()[0].get(), &Item::changed, [&] {
        QMetaObject::invokeMethod(view.get(), [&] { statuses << line("outcome"); }, Qt::QueuedConnection);
    });
    run();
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [](const QString& s) { return s.startsWith(QStringLiteral("Step 2 of 2")); }));
    EXPECT_EQ(line("outcome"), QStringLiteral("Done"));
    EXPECT_EQ(line("saveLine"), QStringLiteral("Saved as HEVC: holiday_color.mov  (same folder as the original)"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("holiday_color.mov"))).size() > 0);
    EXPECT_TRUE(shown("banner"));
    EXPECT_EQ(text("bannerTitle"), QStringLiteral("All done! 1 video is colour corrected."));
    EXPECT_EQ(text("bannerDetail"), QStringLiteral("The new file is next to the original."));
}

// What the new files are made as: chosen in the header, kept between
// launches, said in each row, used by the conversion; a finished row keeps
// the format it was made in.
TEST_F(Window, TheFormatIsChosenKeptShownAndUsed) {
    QSettings().remove(QStringLiteral("format"));
    const QString source = clip(QStringLiteral("holiday.mp4"));
    make({QStringLiteral("kolvex-color"), source}, /*show=*/true, /*realJobs=*/true);
    ASSERT_TRUE(ready());
    auto saveLine = [&] {
        return view->rows()[0]->findChild<QLabel*>(QStringLiteral("saveLine"))->text().remove(QChar(0x200B));
    };
    auto* format = part<QComboBox>("format");
    EXPECT_EQ(format->accessibleName(), QStringLiteral("Format"));
    EXPECT_EQ(format->currentText(), QStringLiteral("HEVC, for keeping, phones and modern players"));
    EXPECT_EQ(format->count(), 4);
    auto pick = [&](OutputFormat f) {
        const int index = format->findData(int(f));
        format->setCurrentIndex(index);
        emit format->activated(index);
        settle();
    };
    pick(OutputFormat::dnxhr);
    EXPECT_EQ(saveLine(), QStringLiteral("Will be saved as DNxHR HQX: holiday_color.mov  (same folder as the original)"));
    run();
    EXPECT_EQ(saveLine(), QStringLiteral("Saved as DNxHR HQX: holiday_color.mov  (same folder as the original)"));
    QFile made(dir.filePath(QStringLiteral("holiday_color.mov")));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    EXPECT_TRUE(made.readAll().contains("AVdh"));
    pick(OutputFormat::h264);
    EXPECT_TRUE(saveLine().startsWith(QStringLiteral("Saved as DNxHR HQX: ")));

    view.reset();
    make();
    EXPECT_EQ(view->model().outputFormat(), OutputFormat::h264);
    EXPECT_EQ(part<QComboBox>("format")->currentText(), QStringLiteral("H.264, for sharing, browsers and older TVs"));
    QSettings().remove(QStringLiteral("format"));
}

// A name that is not UTF-8, dropped as a file manager sends it (text/uri-list,
// the stray byte percent-encoded): queued by its bytes, shown with U+FFFD,
// converted next to itself under its own bytes, and revealed by them.
TEST_F(Window, ADroppedNameThatIsNotUtf8IsShownReplacedAndConvertedByItsBytes) {
    const QString source = test::copyClipAs(QStringLiteral("h264_aac.mp4"), dir, test::latin1Name);
    const QByteArray output = test::bytesIn(dir, "caf\xe9_color.mov");
    make({QStringLiteral("kolvex-color")}, /*show=*/true, /*realJobs=*/true);
    QMimeData mime;
    mime.setData(QStringLiteral("text/uri-list"), "file://" + QFile::encodeName(dir.path()).toPercentEncoding("/") + "/caf%E9.mp4\r\n");
    QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &drop);
    ASSERT_TRUE(waitFor([&] { return adds.size() == 1; }));
    ASSERT_TRUE(ready());
    ASSERT_EQ(view->rows().size(), 1);
    EXPECT_EQ(view->model().items()[0]->url(), source);
    ItemRow* row = view->rows()[0];
    auto line = [&](const char* name) { return row->findChild<QLabel*>(QLatin1String(name))->text().remove(QChar(0x200B)); };
    EXPECT_EQ(line("title"), QStringLiteral("caf\uFFFD.mp4"));
    EXPECT_EQ(line("saveLine"), QStringLiteral("Will be saved as HEVC: caf\uFFFD_color.mov  (same folder as the original)"));

    run();
    EXPECT_EQ(line("outcome"), QStringLiteral("Done"));
    EXPECT_EQ(line("saveLine"), QStringLiteral("Saved as HEVC: caf\uFFFD_color.mov  (same folder as the original)"));
    EXPECT_GT(test::sizeOf(output), 0);
    row->findChild<QPushButton*>(QStringLiteral("showInFinder"))->click();
    ASSERT_EQ(reveals.size(), 1);
    EXPECT_EQ(pathBytes(reveals[0].value(0)), output);
    // Named on the command line (in the queue's text form, as main() makes it), it is queued too.
    make({QStringLiteral("kolvex-color"), source});
    ASSERT_TRUE(ready());
    EXPECT_EQ(test::fileNames(view->model().items()), QStringList{pathText(test::latin1Name)});
}

}  // namespace
}  // namespace kolvex::ui

namespace kolvex::ui {
namespace {

// What a frame of the list shows wrongly: a row lower than its lines need,
// or a button in it flattened below its own height.
QStringList brokenRow(const ItemRow& row) {
    QStringList broken;
    const QString name = fileName(row.item()->url());
    // The row's one child holds its lines; what they need at this width.
    const QWidget* body = row.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    const int need = body->layout()->totalHeightForWidth(row.width());
    if (row.height() < need) broken << QStringLiteral("%1: %2 < %3").arg(name).arg(row.height()).arg(need);
    for (const QPushButton* button : row.findChildren<QPushButton*>())
        if (button->isVisibleTo(&row) && button->height() < button->sizeHint().height())
            broken << QStringLiteral("%1 %2: %3 < %4")
                          .arg(name, button->objectName())
                          .arg(button->height())
                          .arg(button->sizeHint().height());
    return broken;
}

// Looks at every row each time it is painted.
struct PaintWatch : QObject {
    QStringList broken;
    int painted = 0;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            if (auto* row = qobject_cast<ItemRow*>(watched)) {
                ++painted;
                broken << brokenRow(*row);
            }
        return false;
    }
};

TEST_F(Window, AFolderOfFiftyClipsNeverShowsASquashedRow) {
    make();
    QDir folder(dir.filePath(QStringLiteral("card")));
    dir.mkdir(QStringLiteral("card"));
    for (int i = 0; i < 50; ++i) clip(QStringLiteral("C%1.mp4").arg(i, 4, 10, QLatin1Char('0')), folder);
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    choose({folder.path()});
    EXPECT_TRUE(ready());
    settle();
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(view->rows().size(), 50);
    for (ItemRow* row : view->rows()) EXPECT_LE(row->height(), 140);
    EXPECT_GT(watch.painted, 0);
    EXPECT_TRUE(watch.broken.isEmpty()) << watch.broken.size() << " broken, first:\n"
                                        << watch.broken.mid(0, 8).join('\n').toStdString();
}

}  // namespace
}  // namespace kolvex::ui

namespace kolvex::ui {
namespace {

// Skips of one choice are counted by reason; the notice shows on the empty
// window too, when nothing at all was added.
TEST_F(Window, WhatWasNotAddedIsCountedByReason) {
    make();
    for (const char* name : {"notes.txt", "IMG_0001.JPG"}) test::touch(dir.filePath(QLatin1String(name)));
    choose({dir.filePath(QStringLiteral("notes.txt")), dir.filePath(QStringLiteral("IMG_0001.JPG"))});
    settle();
    EXPECT_TRUE(shown("dropZone"));
    EXPECT_TRUE(shown("notice"));
    EXPECT_EQ(text("notice"), QStringLiteral("2 files skipped: not a video"));
    // While it shows, later adds count in.
    const QString a = clip(QStringLiteral("a.mp4"));
    choose({a, a, clip(QStringLiteral("a_color.mov"))});
    EXPECT_EQ(text("notice"),
              QStringLiteral("4 files skipped: 2 not a video, 1 already a colour-corrected copy, 1 already in the list"));
    ASSERT_TRUE(ready());
}

// Two cards' GOPR0001.MP4 rows say which card each is from; once one is
// gone, the other's name is unique again and the folder goes.
TEST_F(Window, RowsOfTheSameFileNameSayTheirFolders) {
    make();
    QStringList paths;
    for (const char* card : {"CARD_A", "CARD_B"}) {
        const QString folder = QStringLiteral("%1/DCIM/100GOPRO").arg(QLatin1String(card));
        dir.mkpath(folder);
        paths << dir.filePath(folder + QStringLiteral("/GOPR0001.MP4"));
        test::touch(paths.back());
    }
    paths << dir.filePath(QStringLiteral("CARD_B/DCIM/100GOPRO/GOPR0002.MP4"));
    test::touch(paths.back());
    choose(paths);
    ASSERT_TRUE(ready());
    settle();
    auto folderOf = [](ItemRow* row) {
        auto* label = row->findChild<QLabel*>(QStringLiteral("folder"));
        return label->isVisibleTo(row) ? label->text().remove(QChar(0x200B)) : QString();
    };
    const QList<ItemRow*> rows = view->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(folderOf(rows[0]), QStringLiteral("In …/CARD_A/DCIM/100GOPRO"));
    EXPECT_EQ(folderOf(rows[1]), QStringLiteral("In …/CARD_B/DCIM/100GOPRO"));
    EXPECT_EQ(folderOf(rows[2]), QString());

    view->model().remove(view->model().items().first());
    ASSERT_TRUE(waitFor([&] { return view->rows().size() == 2; }));
    settle();
    EXPECT_EQ(folderOf(view->rows()[0]), QString());
}

// A memory card dropped on the window gives a row for each camera original,
// and the note says what was left out; a folder with nothing to convert says
// so too.
TEST_F(Window, DroppedMemoryCardsGiveTheirOriginals) {
    // Nothing to convert in the folder at all: said, where the list stays empty.
    make();
    dir.mkpath(QStringLiteral("empty/DCIM/100MSDCF"));
    test::touch(dir.filePath(QStringLiteral("empty/DCIM/100MSDCF/DSC00001.JPG")));
    choose({dir.filePath(QStringLiteral("empty"))});
    settle();
    EXPECT_TRUE(shown("notice")) << text("notice").toStdString();
    EXPECT_EQ(text("notice"), QStringLiteral("No video files to convert"));
    // Clips past the search depth: where they are is said.
    make();
    QString deep = QStringLiteral("deep");
    for (int i = 0; i < 9; ++i) deep += QStringLiteral("/d");
    dir.mkpath(deep);
    clip(deep + QStringLiteral("/far.mp4"));
    choose({dir.filePath(QStringLiteral("deep"))});
    settle();
    EXPECT_TRUE(text("notice").startsWith(QStringLiteral("Videos more than 8 folders deep were left out, in “")))
        << text("notice").toStdString();
    EXPECT_TRUE(text("notice").contains(QStringLiteral("/deep/d/d/d/d/d/d/d/d/d”"))) << text("notice").toStdString();
    EXPECT_TRUE(view->model().items().isEmpty());

    struct Case {
        const char* card;
        const char* note;  // none: no notice
    };
    for (const Case& c : {Case{"sony", "4 proxies and thumbnails left out"},
                          Case{"gopro", "4 proxies and thumbnails left out"},
                          Case{"dji", "1 proxy or thumbnail left out"}, Case{"avchd", nullptr}}) {
        SCOPED_TRACE(c.card);
        make();  // a window of its own: a notice sums what it tells while it shows
        const QString root = dir.filePath(QLatin1String(c.card));
        const kolvex::test::Card card = kolvex::test::makeCard(c.card, root.toStdString());
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(root)});
        QDragEnterEvent enter(QPoint(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &enter);
        QDropEvent drop(QPointF(200, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.get(), &drop);
        ASSERT_TRUE(waitFor([&] {
            return allAnalysed(view->model()) && view->rows().size() == qsizetype(card.originals.size());
        })) << view->rows().size() << " rows, " << view->model().items().size() << " items";
        QStringList expected;
        for (const std::string& original : card.originals) expected << root + "/" + QString::fromStdString(original);
        QStringList queued;
        for (const ItemPtr& item : view->model().items()) queued << item->url();
        EXPECT_EQ(queued, expected);
        EXPECT_EQ(shown("notice"), c.note != nullptr);
        if (c.note) {
            EXPECT_EQ(text("notice"), QLatin1String(c.note));
        }
    }
}

// Stop, next to "Working…": the clip being converted goes back to waiting as
// "Stopped" (not red), the banner says the run was stopped, and a waiting row
// can be removed meanwhile and is then not converted.
TEST_F(Window, StopEndsTheRunAndTheClipWaitsAgain) {
    make();
    view->model().setClipsAtOnce(1);  // one clip converting, the others waiting
    choose({clip(QStringLiteral("a.mp4")), clip(QStringLiteral("b.mp4")), clip(QStringLiteral("c.mp4"))});
    ASSERT_TRUE(ready());
    EXPECT_FALSE(shown("stop"));
    jobs.holdOn = QStringLiteral("a.mp4");
    jobs.failing = {QStringLiteral("a.mp4")};  // as a real job throws once stopped
    button("start")->click();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    settle();
    EXPECT_TRUE(shown("stop"));
    EXPECT_EQ(button("start")->text(), QStringLiteral("Working…"));
    EXPECT_EQ(button("stop")->geometry().left(), button("start")->geometry().right() + 13);  // next to it

    view->rows()[1]->findChild<QPushButton*>(QStringLiteral("remove"))->click();
    ASSERT_TRUE(waitFor([&] { return view->rows().size() == 2; }));
    runEnded = false;
    button("stop")->click();
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    settle();
    EXPECT_EQ(jobs.called(), QStringList{QStringLiteral("a.mp4")});
    EXPECT_EQ(sounds, 0);  // a stopped run has not completed
    EXPECT_FALSE(shown("stop"));
    EXPECT_TRUE(shown("banner"));
    EXPECT_EQ(text("bannerTitle"), QStringLiteral("Stopped: 2 videos are still waiting."));
    EXPECT_FALSE(shown("bannerShow"));  // nothing to show
    // A clip added afterwards is not one the run left.
    choose({clip(QStringLiteral("d.mp4"))});
    ASSERT_TRUE(ready());
    EXPECT_EQ(text("bannerTitle"), QStringLiteral("Stopped: 2 videos are still waiting."));
    auto* outcome = view->rows()[0]->findChild<QLabel*>(QStringLiteral("outcome"));
    EXPECT_EQ(outcome->text(), QStringLiteral("Stopped"));
    EXPECT_EQ(outcome->palette().color(QPalette::WindowText), secondaryText());
    EXPECT_TRUE(button("start")->isEnabled());
}

// A folder on a file system mounted read-only, as a locked camera card is
// (as root a bind mount, which root's permissions cannot get past; otherwise
// a folder without write permission).
struct ReadOnlyFolder {
    QTemporaryDir tmp;
    QString path;
    bool mounted = false;
    explicit ReadOnlyFolder(const QString& clipName) {
        const QString inside = tmp.filePath(QStringLiteral("card"));
        QDir().mkpath(inside);
        test::copyClip(QStringLiteral("h264_aac.mp4"), QDir(inside), clipName);
        if (geteuid() != 0) {
            QFile::setPermissions(inside, QFile::ReadOwner | QFile::ExeOwner);
            path = inside;
            return;
        }
        const QString target = tmp.filePath(QStringLiteral("mounted"));
        QDir().mkpath(target);
        auto run = [](const QStringList& args) {
            QProcess p;
            p.start(QStringLiteral("mount"), args);
            return p.waitForFinished(10000) && p.exitCode() == 0;
        };
        mounted = run({QStringLiteral("--bind"), inside, target}) &&
                  run({QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), target});
        if (mounted) path = target;
    }
    ~ReadOnlyFolder() {
        if (mounted) QProcess::execute(QStringLiteral("umount"), {path});
        else if (!path.isEmpty()) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

// Where the new files go: chosen in the header, kept between launches, shown
// in each row; a folder that takes no new files is refused when picked, and a
// row whose original is on a read-only card suggests choosing a folder.
TEST_F(Window, TheSaveFolderIsChosenKeptShownAndCheckedWhenPicked) {
    ReadOnlyFolder card(QStringLiteral("C0001.MP4"));
    if (card.path.isEmpty()) GTEST_SKIP() << "no read-only folder can be made here";
    QTemporaryDir exports;
    std::optional<QString> pickedFolder;
    auto makeWithFolders = [&] {
        make();
        view->setFolderChooser([&](QWidget*) { return pickedFolder; });
    };
    QSettings().remove(QStringLiteral("saveFolder"));
    makeWithFolders();
    choose({QDir(card.path).filePath(QStringLiteral("C0001.MP4"))});
    ASSERT_TRUE(ready());
    auto* saveTo = part<QComboBox>("saveTo");
    EXPECT_EQ(saveTo->currentText(), QStringLiteral("Save next to the originals"));
    ItemRow* row = view->rows()[0];
    EXPECT_TRUE(row->findChild<QLabel*>(QStringLiteral("readOnlyNote"))->isVisible());

    auto pick = [&](const std::optional<QString>& folder) {
        pickedFolder = folder;
        const int last = saveTo->count() - 1;
        saveTo->setCurrentIndex(last);
        emit saveTo->activated(last);
        settle();
    };
    pick(card.path);  // refused: nothing can be written there
    EXPECT_EQ(view->model().outputFolder(), std::nullopt);
    EXPECT_EQ(saveTo->currentText(), QStringLiteral("Save next to the originals"));
    EXPECT_TRUE(text("notice").startsWith(QStringLiteral("New files cannot be saved in “"))) << text("notice").toStdString();
    EXPECT_EQ(part<QLabel>("notice")->palette().color(QPalette::WindowText), systemRed());

    pick(std::nullopt);  // cancelled: no change
    EXPECT_EQ(view->model().outputFolder(), std::nullopt);

    pick(exports.path());
    EXPECT_EQ(view->model().outputFolder(), exports.path());
    EXPECT_EQ(saveTo->currentText(), QStringLiteral("Save in ") + displayFolder(exports.path()));
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("saveLine"))->text().remove(QChar(0x200B)),
              QStringLiteral("Will be saved as HEVC: C0001_color.mov  (in ") + displayFolder(exports.path()) + ')');
    EXPECT_FALSE(row->findChild<QLabel*>(QStringLiteral("readOnlyNote"))->isVisible());

    run();
    EXPECT_EQ(view->model().items()[0]->result(), QDir(exports.path()).filePath(QStringLiteral("C0001_color.mov")));
    EXPECT_EQ(text("bannerDetail"), QStringLiteral("The new file is in ") + displayFolder(exports.path()) + '.');

    // The next launch saves there too; back to the originals is kept as well.
    makeWithFolders();
    EXPECT_EQ(view->model().outputFolder(), exports.path());
    saveTo = part<QComboBox>("saveTo");
    saveTo->setCurrentIndex(0);
    emit saveTo->activated(0);
    EXPECT_EQ(view->model().outputFolder(), std::nullopt);
    makeWithFolders();
    EXPECT_EQ(view->model().outputFolder(), std::nullopt);
}

// The run mode under the header: several clips at once by default, one at a
// time when chosen; kept for the next launch. Stop stops every clip under way.
TEST_F(Window, SeveralClipsAtOnceOrOneAtATimeAndStopStopsThemAll) {
    QSettings().remove(QStringLiteral("severalClipsAtOnce"));
    const auto start = [&](int running) {
        view->model().setMachine(15, uint64_t(16) << 30);
        jobs.holdAll = true;
        button("start")->click();
        ASSERT_TRUE(waitFor([&] { return jobs.held() == running; }));
        settle();
        EXPECT_EQ(jobs.held(), running);
    };
    make();
    choose({clip(QStringLiteral("a.mp4")), clip(QStringLiteral("b.mp4")), clip(QStringLiteral("c.mp4")),
            clip(QStringLiteral("d.mp4"))});
    ASSERT_TRUE(ready());
    auto* mode = part<QComboBox>("runMode");
    EXPECT_TRUE(mode->isVisible());
    EXPECT_EQ(mode->currentText(), QStringLiteral("Convert several clips at once"));
    jobs.failing = {"a.mp4", "b.mp4", "c.mp4"};  // as real jobs throw once stopped
    start(3);
    EXPECT_FALSE(mode->isEnabled());
    const QList<ItemRow*> rows = view->rows();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i]->converting(), i < 3) << i;
    button("stop")->click();
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return !view->model().running(); }));
    settle();
    for (const ItemPtr& item : view->model().items()) EXPECT_TRUE(item->waiting());
    EXPECT_EQ(view->model().items()[0]->status(), QStringLiteral("Stopped"));
    EXPECT_EQ(view->model().items()[2]->status(), QStringLiteral("Stopped"));
    EXPECT_TRUE(mode->isEnabled());

    mode->setCurrentIndex(1);
    emit mode->activated(1);
    make();  // the next launch keeps the choice
    EXPECT_EQ(part<QComboBox>("runMode")->currentText(), QStringLiteral("One clip at a time"));
    choose({dir.filePath(QStringLiteral("a.mp4")), dir.filePath(QStringLiteral("b.mp4"))});
    ASSERT_TRUE(ready());
    {
        std::lock_guard lock(jobs.mutex);
        jobs.released = false;
        jobs.failing.clear();
    }
    start(1);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    QSettings().remove(QStringLiteral("severalClipsAtOnce"));
}

// Return presses the focused button; the focus ring shows around it in light
// and in dark, around the filled Start button too.
TEST_F(Window, AFocusedButtonShowsARingInBothAppearances) {
    make();
    choose({clip(QStringLiteral("a.mp4"))});
    ASSERT_TRUE(ready());
    QApplication::setActiveWindow(view.get());
    // Pixels along the top and bottom edges that the focus changes clearly.
    auto ringPixels = [](const QImage& without, const QImage& with) {
        int n = 0;
        for (int x = 0; x < with.width(); ++x)
            for (int y : {1, 2, with.height() - 3, with.height() - 2}) {
                const QColor a = without.pixelColor(x, y), b = with.pixelColor(x, y);
                n += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 90;
            }
        return n;
    };
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::instance().force(appearance);
        settle(50);
        for (const char* name : {"start", "addVideos"}) {
            SCOPED_TRACE(name);
            QPushButton* b = button(name);
            // As drawn in the window: a style sheet's button grabbed alone gets its fill all over.
            auto shot = [b] { return b->parentWidget()->grab(b->geometry()).toImage(); };
            b->clearFocus();
            const QImage without = shot();
            b->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(b->hasFocus());
            EXPECT_GT(ringPixels(without, shot()), b->width());  // along most of both edges
        }
    }
    Theme::instance().force(std::nullopt);
}

}  // namespace
}  // namespace kolvex::ui

namespace kolvex::ui {
namespace {

// Launched with a clip, the list has the keyboard focus, so Return starts
// (not "Add videos…"); the list shows a focus ring while it has the focus.
TEST_F(Window, ReturnStartsOnLaunchAndTheFocusedListShowsARing) {
    const QString a = clip(QStringLiteral("a.mp4"));
    make({QStringLiteral("kolvex-color"), a});
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(ready());
    auto* list = part<QScrollArea>("list");
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_TRUE(part("focusRing")->isVisible());
    const QImage ringed = view->grab().toImage();
    button("addVideos")->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(part("focusRing")->isVisible());
    const QImage plain = view->grab().toImage();
    const QRect ring(part("focusRing")->mapTo(view.get(), QPoint()), part("focusRing")->size());
    int changed = 0;
    for (int y = ring.top(); y <= ring.bottom(); ++y)
        changed += ringed.pixelColor(ring.left() + 1, y) != plain.pixelColor(ring.left() + 1, y);
    EXPECT_GT(changed, ring.height() / 2);  // along its left edge

    list->setFocus(Qt::TabFocusReason);
    runEnded = false;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(view->model().running());
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    EXPECT_EQ(chooserRuns, 0);
}

// Every text of the window, and of the prominent buttons, reads at 4.5:1 or
// more against what it is drawn on, in both appearances and after a change
// of appearance (measured on the window as drawn).
TEST_F(Window, EveryTextContrastsAtLeast4point5To1InBothAppearances) {
  // The green banner of a run that went well, the orange one of a run with a failure.
  for (const QSet<QString>& failing : {QSet<QString>{}, QSet<QString>{QStringLiteral("b.mp4")}}) {
    SCOPED_TRACE(failing.isEmpty() ? "all done" : "a failure");
    Theme::instance().force(Appearance::light);
    make();
    jobs.failing = failing;
    choose({clip(QStringLiteral("a.mp4")), clip(QStringLiteral("b.mp4")), clip(QStringLiteral("c.mp4"))});
    ASSERT_TRUE(ready());
    run();
    choose({clip(QStringLiteral("a_color.mp4")), dir.filePath(QStringLiteral("a.mp4"))});  // the notice, in light
    for (Appearance appearance : {Appearance::dark, Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::instance().force(appearance);
        settle(50);
        ASSERT_TRUE(shown("notice"));
        ASSERT_TRUE(shown("banner"));
        const QImage shot = view->grab().toImage();
        QList<QWidget*> texts;
        for (QLabel* l : view->findChildren<QLabel*>())
            if (!l->text().isEmpty() && l->isVisible()) texts << l;
        for (QPushButton* b : view->findChildren<QPushButton*>())  // a disabled one need not stand out
            if (!b->text().isEmpty() && b->isVisible() && b->isEnabled()) texts << b;
        ASSERT_GT(texts.size(), 15);
        for (QWidget* w : texts) {
            const QString name = w->objectName().isEmpty() ? w->property("text").toString() : w->objectName();
            SCOPED_TRACE(name.toStdString());
            const QRect area = QRect(w->mapTo(view.get(), QPoint()), w->size()).intersected(shot.rect());
            // The background is the colour most pixels have; the text's own
            // colour is the one farthest from it.
            QHash<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) ++counts[shot.pixel(x, y)];
            QRgb background = 0;
            int most = 0;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                if (it.value() > most) most = it.value(), background = it.key();
            double best = 1;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                best = std::max(best, contrastRatio(QColor(it.key()), QColor(background)));
            EXPECT_GE(best, 4.5) << "on " << QColor(background).name().toStdString();
        }
    }
    view.reset();
  }
    Theme::instance().force(std::nullopt);
}

// A row is at most about 140 high, its pictures beside its texts, so the
// window at its default size shows at least four rows.
TEST_F(Window, RowsAreCompactAndTheDefaultWindowShowsFour) {
    make();
    view->resize(880, 680);
    QStringList clips;
    for (int i = 0; i < 6; ++i) clips << clip(QStringLiteral("clip%1.mp4").arg(i));
    choose(clips);
    ASSERT_TRUE(ready());
    settle(100);
    auto* list = part<QScrollArea>("list");
    int whole = 0;
    for (ItemRow* row : view->rows()) {
        EXPECT_LE(row->height(), 140);
        auto* pair = row->findChild<QWidget*>(QStringLiteral("preview"));
        auto* title = row->findChild<QWidget*>(QStringLiteral("title"));
        EXPECT_LT(pair->mapTo(row, QPoint()).x() + pair->width(), title->mapTo(row, QPoint()).x());  // beside
        const QRect inView(row->mapTo(list->viewport(), QPoint()), row->size());
        whole += list->viewport()->rect().contains(inView);
    }
    EXPECT_GE(whole, 4);
}

// Ctrl+O adds videos (not during a run); Delete takes the focused row off the
// list and moves the focus on, but never the row being converted.
TEST_F(Window, CtrlOAddsAndDeleteRemovesTheFocusedRow) {
    make();
    QApplication::setActiveWindow(view.get());
    QTest::keyClick(view.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(chooserRuns, 1);
    choose({clip(QStringLiteral("a.mp4")), clip(QStringLiteral("b.mp4")), clip(QStringLiteral("c.mp4"))});
    ASSERT_TRUE(ready());

    view->rows()[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->rows()[1], Qt::Key_Delete);
    ASSERT_TRUE(waitFor([&] { return view->rows().size() == 2; }));
    EXPECT_EQ(test::fileNames(view->model().items()), (QStringList{"a.mp4", "c.mp4"}));
    ASSERT_TRUE(view->rows()[1]->hasFocus());  // c, which came next

    jobs.holdOn = QStringLiteral("a.mp4");
    button("start")->click();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    settle();
    const int runs = chooserRuns;
    QTest::keyClick(view.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(chooserRuns, runs);
    // The focus in the row being converted: Delete does nothing.
    view->rows()[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(view->rows()[0], Qt::Key_Delete);
    settle();
    EXPECT_EQ(view->rows().size(), 2);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
}

// The run keeps the row being converted in view; a list emptied after a run
// opens the next one at its top.
TEST_F(Window, TheListFollowsTheRunAndStartsAtTheTopWhenEmptied) {
    make();
    QStringList clips;
    for (int i = 0; i < 10; ++i) clips << clip(QStringLiteral("clip%1.mp4").arg(i));
    choose(clips);
    ASSERT_TRUE(ready());
    auto* scroll = part<QScrollArea>("list");
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);

    jobs.holdOn = QStringLiteral("clip9.mp4");
    button("start")->click();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    settle();
    ItemRow* last = view->rows().last();
    const QRect inView = scroll->viewport()->rect();
    const QRect rowInView(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    EXPECT_TRUE(inView.intersects(rowInView)) << rowInView.y() << " outside 0.." << inView.height();
    EXPECT_GT(bar->value(), 0);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runEnded; }));
    settle();

    bar->setValue(bar->maximum());
    answer = QStringList{};
    for (int i = 0; i < 10; ++i) answer->append(clip(QStringLiteral("next%1.mp4").arg(i)));
    button("bannerAnother")->click();  // clears the finished ones, then adds as many again
    answer.reset();
    ASSERT_TRUE(ready());
    settle();
    EXPECT_EQ(view->rows().size(), 10);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace kolvex::ui
