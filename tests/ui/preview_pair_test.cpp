// SPDX-License-Identifier: GPL-3.0-or-later
// A row's before/after pictures and the larger view, on real clips: what they
// show until the preview exists, their size and content, how a change of look
// reaches them, and the split, Escape and a click outside in the larger view.
#include <gtest/gtest.h>

#include <QMouseEvent>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <cmath>
#include <memory>

#include "queue/support.h"
#include "ui/item_row.h"
#include "ui/preview_pair.h"

namespace kolvex::ui {
namespace {

using test::settle;
using test::waitFor;

// Mean absolute difference per channel (0…255) between `shot` inside `area`
// and `picture` scaled to the area's size, leaving out `inset` pixels at the
// edges (a picture's rounded corners).
double difference(const QImage& shot, const QRect& area, const QImage& picture, int inset = 0) {
    const QImage expected = picture.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    int n = 0;
    for (int y = inset; y < area.height() - inset; ++y)
        for (int x = inset; x < area.width() - inset; ++x) {
            const QColor a = shot.pixelColor(area.left() + x, area.top() + y), b = expected.pixelColor(x, y);
            sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            n += 3;
        }
    return n ? sum / n : 0;
}

// Whether every pixel of the area has one colour, within `tolerance`.
bool uniform(const QImage& shot, const QRect& area, int tolerance = 1) {
    const QColor first = shot.pixelColor(area.topLeft());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - first.red()) > tolerance || std::abs(c.green() - first.green()) > tolerance ||
                std::abs(c.blue() - first.blue()) > tolerance)
                return false;
        }
    return true;
}

// Inside a picture's rounded corners.
QRect inner(const QRect& r) { return r.adjusted(3, 3, -3, -3); }

QImage shot(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// A row of the window for one real clip, with a queue that makes previews.
class Pictures : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Model model;
    QWidget host;  // the window the row is in
    std::unique_ptr<ItemRow> row;
    ItemPtr item;
    PreviewPair* pair = nullptr;

    QVBoxLayout* rows = new QVBoxLayout(&host);

    void SetUp() override {
        model.setPreviews(true);
        rows->addStretch(1);
        host.resize(1400, 900);
    }
    void TearDown() override {
        EXPECT_TRUE(waitFor([&] { return test::allAnalysed(model); }));
        row.reset();
    }

    // From the generated clips, or with `media` from the real camera files.
    void add(const QString& clip, bool media = false) {
        const QString to = dir.filePath(clip);
        if (media) QFile::copy(qEnvironmentVariable("KOLVEX_MEDIA") + QLatin1Char('/') + clip, to);
        else test::copyClip(clip, dir, clip);
        model.add({to});
        item = model.items().last();
        row = std::make_unique<ItemRow>(item, false, [] {}, [](const QStringList&) {}, &host);
        rows->insertWidget(0, row.get());
        host.show();
        pair = row->findChild<PreviewPair*>(QStringLiteral("preview"));
        ASSERT_NE(pair, nullptr);
    }
    bool previewShown() {
        return waitFor([&] {
            return item->preview() && !shot(pair).isNull() && !uniform(shot(pair), inner(pair->pictureRect(false)));
        });
    }
};

// Until the preview exists both pictures are one neutral fill (never another
// clip's or a wrong picture); then "As filmed" and "Corrected", about 160
// wide, in the clip's upright aspect ratio, drawn at one device pixel per
// pixel on a screen of two device pixels per pixel.
TEST_F(Pictures, APlaceholderUntilThePreviewThenBothPicturesInTheClipsShape) {
    struct Case {
        const char* clip;
        bool media;
        double aspect;  // upright width / height
    };
    const Case cases[] = {
        {"slog3_street.mp4", false, 16.0 / 9.0},
        {"android14-hevc-hlg.mp4", true, 16.0 / 9.0},
        {"iphone14pro-hevc-hlg-dv84-rot90.mov", true, 720.0 / 1280.0},  // filmed upright: shown upright
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        add(QLatin1String(c.clip), c.media);
        int placeholders = 0;
        QColor fill;
        const QDeadlineTimer deadline(60000);
        while (!item->preview() && !deadline.hasExpired()) {
            const QImage before = shot(pair);
            for (bool corrected : {false, true}) {
                const QRect r = inner(pair->pictureRect(corrected));
                EXPECT_TRUE(uniform(before, r)) << "a picture before the preview exists";
                if (!fill.isValid()) fill = before.pixelColor(r.center());
                EXPECT_EQ(before.pixelColor(r.center()), fill);
            }
            EXPECT_EQ(pair->cursor().shape(), Qt::ArrowCursor);  // nothing to open yet
            ++placeholders;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        EXPECT_GT(placeholders, 0);
        ASSERT_TRUE(previewShown());

        EXPECT_EQ(pair->cursor().shape(), Qt::PointingHandCursor);
        const PreviewPictures& p = *item->preview();
        const QImage asFilmed = toImage(p.asFilmed), corrected = toImage(p.corrected);
        EXPECT_NEAR(double(asFilmed.width()) / asFilmed.height(), c.aspect, 0.02);
        const QImage after = shot(pair);
        for (bool side : {false, true}) {
            const QRect r = pair->pictureRect(side);
            EXPECT_NEAR(double(r.width()) / r.height(), c.aspect, 0.03) << r.width() << "x" << r.height();
            EXPECT_EQ(r.width(), c.aspect >= 4.0 / 3.0 ? 160 : std::lround(120 * c.aspect));
            EXPECT_LE(r.height(), 120);
        }
        EXPECT_LT(difference(after, pair->pictureRect(false), asFilmed, 3), 6);
        EXPECT_LT(difference(after, pair->pictureRect(true), corrected, 3), 6);

        // Twice the device pixels: the kept pictures are drawn 1:1, not enlarged.
        QImage sharp(pair->size() * 2, QImage::Format_RGB32);
        sharp.setDevicePixelRatio(2);
        sharp.fill(Qt::black);
        pair->render(&sharp);
        sharp.setDevicePixelRatio(1);
        const QRect r = pair->pictureRect(true);
        const QRect device(r.topLeft() * 2, r.size() * 2);
        EXPECT_GE(corrected.width(), device.width() - 1);
        EXPECT_LT(difference(sharp, device, corrected, 6), 2);
        row.reset();
    }
}

// A change of look in the row redraws "Corrected" from the kept frames (the
// source is gone by then: nothing is decoded); "As filmed" stays as it was.
TEST_F(Pictures, ChangingTheLookRedrawsCorrectedWithoutADecode) {
    add(QStringLiteral("slog3_street.mp4"));
    ASSERT_TRUE(previewShown());
    ASSERT_EQ(item->preview()->look, Look::slog3cine);
    const QImage log = shot(pair);
    ASSERT_TRUE(QFile::remove(item->url()));

    auto* menu = row->findChild<QComboBox*>(QStringLiteral("lookMenu"));
    const int normal = menu->findData(int(Look::normal));
    menu->setCurrentIndex(normal);
    emit menu->activated(normal);
    EXPECT_EQ(item->look(), Look::normal);
    ASSERT_TRUE(waitFor([&] { return item->preview()->look == Look::normal; }, 2000));
    settle(50);
    const QImage plain = shot(pair);
    const QRect asFilmed = inner(pair->pictureRect(false)), corrected = inner(pair->pictureRect(true));
    EXPECT_EQ(plain.copy(asFilmed), log.copy(asFilmed));
    EXPECT_GT(difference(plain, corrected, log.copy(corrected)), 8);
    EXPECT_LT(difference(plain, pair->pictureRect(true), toImage(item->preview()->corrected), 3), 6);
}

// A click on the pair opens the larger view: the frame decoded afresh, at
// most 960 wide and never larger than the frame; left of the split the
// picture as filmed, right of it the corrected one. Escape closes it, and so
// does a click outside it.
TEST_F(Pictures, TheLargerViewSplitsAndClosesOnEscapeOrAClickOutside) {
    struct Case {
        const char* clip;
        bool media;
        QSize picture;  // in the view
    };
    const Case cases[] = {
        {"android14-hevc-hlg.mp4", true, {960, 540}},  // 1920 × 1080: at most 960 wide
        {"slog3_street.mp4", false, {320, 180}},       // its own size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clip);
        add(QLatin1String(c.clip), c.media);
        ASSERT_TRUE(previewShown());
        auto open = [&]() -> PreviewView* {
            QTest::mouseClick(pair, Qt::LeftButton, {}, pair->rect().center());
            EXPECT_TRUE(waitFor([&] { return pair->openView() && pair->openView()->isVisible(); }));
            return qobject_cast<PreviewView*>(pair->openView());
        };
        PreviewView* view = open();
        ASSERT_NE(view, nullptr);
        const QRect r = view->pictureRect();
        EXPECT_EQ(r.size(), c.picture);
        EXPECT_EQ(view->asFilmed().size(), c.picture);  // made at the view's size, not the row's enlarged
        EXPECT_EQ(view->slider()->value(), 500);

        for (int split : {500, 250, 800}) {
            SCOPED_TRACE(split);
            view->slider()->setValue(split);
            const QImage big = shot(view);
            const int at = r.left() + r.width() * split / 1000;
            // Below the two names, clear of the split line.
            const QRect left(QPoint(r.left() + 2, r.top() + 40), QPoint(at - 3, r.bottom() - 2));
            const QRect right(QPoint(at + 3, r.top() + 40), QPoint(r.right() - 2, r.bottom() - 2));
            const QImage before = view->asFilmed(), after = view->corrected();
            EXPECT_LT(difference(big, left, before.copy(left.translated(-r.topLeft()))), 2);
            EXPECT_LT(difference(big, right, after.copy(right.translated(-r.topLeft()))), 2);
            EXPECT_GT(difference(big, left, after.copy(left.translated(-r.topLeft()))), 5);
        }

        QTest::keyClick(view->slider(), Qt::Key_Escape);
        EXPECT_TRUE(waitFor([&] { return !pair->openView(); }, 2000)) << "Escape";

        view = open();
        ASSERT_NE(view, nullptr);
        QPoint outside = host.mapFromGlobal(view->geometry().bottomRight() + QPoint(20, 20));
        if (!host.rect().contains(outside)) outside = host.mapFromGlobal(view->geometry().topLeft() - QPoint(20, 20));
        ASSERT_TRUE(host.rect().contains(outside));
        QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, outside);
        EXPECT_TRUE(waitFor([&] { return !pair->openView(); }, 2000)) << "a click outside";
        row.reset();
    }
}

// The pair takes the keyboard focus and opens the larger view with Space or
// Return; there a drag on the picture moves the split, Left/Right by 1 % and
// Page Up/Down by 10 %.
TEST_F(Pictures, TheKeyboardOpensTheLargerViewAndTheSplitFollowsTheDragAndKeys) {
    add(QStringLiteral("slog3_street.mp4"));
    ASSERT_TRUE(previewShown());
    EXPECT_EQ(pair->focusPolicy(), Qt::StrongFocus);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        pair->setFocus(Qt::TabFocusReason);
        QTest::keyClick(pair, key);
        ASSERT_TRUE(waitFor([&] { return pair->openView() && pair->openView()->isVisible(); }));
        auto* view = qobject_cast<PreviewView*>(pair->openView());
        ASSERT_NE(view, nullptr);
        struct Step {
            Qt::Key key;
            int value;
        };
        for (const Step& step : {Step{Qt::Key_Right, 510}, Step{Qt::Key_Left, 500}, Step{Qt::Key_Left, 490},
                                 Step{Qt::Key_PageUp, 590}, Step{Qt::Key_PageDown, 490}}) {
            QTest::keyClick(view->slider(), step.key);
            EXPECT_EQ(view->slider()->value(), step.value) << step.key;
        }
        const QRect r = view->pictureRect();
        const QPoint quarter(r.left() + r.width() / 4, r.center().y());
        QTest::mousePress(view, Qt::LeftButton, {}, quarter);
        EXPECT_NEAR(view->slider()->value(), 250, 5);
        QMouseEvent move(QEvent::MouseMove, QPointF(r.left() + r.width() * 0.8, r.center().y()),
                         view->mapToGlobal(QPointF(r.left() + r.width() * 0.8, r.center().y())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        EXPECT_NEAR(view->slider()->value(), 800, 5);
        QTest::mouseRelease(view, Qt::LeftButton, {}, quarter);
        EXPECT_TRUE(view->isVisible());  // a drag on the picture does not close it
        QTest::keyClick(view->slider(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !pair->openView(); }, 2000));
    }
}

}  // namespace
}  // namespace kolvex::ui
