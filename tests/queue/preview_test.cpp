// SPDX-License-Identifier: GPL-3.0-or-later
// The before/after preview made by the queue's analysis and kept in step with
// the item's look and scene.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>

#include "queue/model.h"
#include "queue/support.h"

namespace kolvex {
namespace {

using test::allAnalysed;
using test::copyClip;
using test::settle;
using test::waitFor;

bool shows(const Item& item, Look look, Scene scene) {
    return item.preview() && item.preview()->look == look && item.preview()->scene == scene;
}

class QueuePreview : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Model model;
    void SetUp() override { model.setPreviews(true); }
    void TearDown() override { EXPECT_TRUE(waitFor([&] { return allAnalysed(model); })); }
};

TEST_F(QueuePreview, FollowsTheLookAndTheScene) {
    model.add({copyClip("slog3_street.mp4", dir, "street.mp4")});
    const ItemPtr item = model.items().at(0);
    ASSERT_TRUE(waitFor([&] { return item->preview().has_value(); }));
    EXPECT_TRUE(shows(*item, Look::slog3cine, Scene::everyday));
    const PreviewPictures log = *item->preview();
    EXPECT_GT(log.corrected.width, 0);

    // Then the conversion's own first pass makes them exact.
    ASSERT_TRUE(waitFor([&] { return !item->preview()->provisional; }));
    EXPECT_TRUE(shows(*item, Look::slog3cine, Scene::everyday));

    // A change is shown at once from the kept frames (provisional), then exact.
    item->setLook(Look::normal);
    ASSERT_TRUE(waitFor([&] { return shows(*item, Look::normal, Scene::everyday); }, 1000));
    EXPECT_NE(item->preview()->corrected.pixels, log.corrected.pixels);
    EXPECT_EQ(item->preview()->asFilmed.pixels, log.asFilmed.pixels);
    item->setScene(Scene::snow);
    EXPECT_TRUE(waitFor([&] { return shows(*item, Look::normal, Scene::snow); }, 1000));
    EXPECT_TRUE(waitFor([&] { return shows(*item, Look::normal, Scene::snow) && !item->preview()->provisional; }));
    // Back to a look whose first pass was read: exact at once, never rough.
    bool rough = false;
    QObject probe;
    QObject::connect(item.get(), &Item::previewChanged, &probe, [&] {
        if (item->preview()->provisional) rough = true;
    }, Qt::QueuedConnection);
    item->setScene(Scene::everyday);
    item->setLook(Look::slog3cine);
    EXPECT_TRUE(waitFor([&] { return shows(*item, Look::slog3cine, Scene::everyday); }, 2000));
    settle(50);
    EXPECT_FALSE(rough);
    EXPECT_FALSE(item->preview()->provisional);

    // The larger view: the middle keyframe again, at up to the clip's own size.
    QFuture<std::optional<PreviewPictures>> large = model.preview(item, 960, 540);
    ASSERT_TRUE(waitFor([&] { return large.isFinished(); }));
    ASSERT_TRUE(large.result());
    EXPECT_EQ(large.result()->corrected.width, 320);
    EXPECT_EQ(large.result()->corrected.height, 180);
    EXPECT_EQ(large.result()->look, Look::slog3cine);
    EXPECT_FALSE(large.result()->provisional);
}

// During a run the conversion has the CPUs: a look changed meanwhile shows
// at once from the kept frames, and its first pass is read once the run is over.
TEST_F(QueuePreview, TheFirstPassOfAChangeWaitsForTheRun) {
    test::FakeJobs jobs;
    jobs.reports = 1;
    jobs.holdOn = QStringLiteral("a.mp4");
    model.setConverter(jobs.converter());
    model.add({copyClip("uniform_warm.mp4", dir, "a.mp4"), copyClip("slog3_street.mp4", dir, "b.mp4")});
    const ItemPtr b = model.items().at(1);
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(model.items().begin(), model.items().end(),
                           [](const ItemPtr& i) { return i->preview() && !i->preview()->provisional; });
    }));
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    b->setLook(Look::normal);
    ASSERT_TRUE(waitFor([&] { return shows(*b, Look::normal, Scene::everyday); }, 1000));
    settle(1500);
    EXPECT_TRUE(b->preview()->provisional);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    EXPECT_TRUE(waitFor([&] { return !b->preview()->provisional; }));
}

// Two clips' keyframes are read at a time; every clip gets its turn.
TEST_F(QueuePreview, EveryClipOfALargeDropGetsOne) {
    QStringList paths;
    for (int i = 0; i < 7; ++i) paths << copyClip("uniform_warm.mp4", dir, QString("warm%1.mp4").arg(i));
    paths << copyClip("audio_only.mp4", dir, "sound.mp4");  // one that gives no picture does not hold up the rest
    model.add(paths);
    EXPECT_TRUE(waitFor([&] {
        return std::all_of(model.items().begin(), model.items().end() - 1,
                           [](const ItemPtr& i) { return i->preview() && !i->preview()->provisional; });
    }));
}

TEST_F(QueuePreview, NoneWithoutPictureOrWhenSwitchedOff) {
    model.add({copyClip("audio_only.mp4", dir, "sound.mp4")});
    model.setPreviews(false);
    model.add({copyClip("uniform_warm.mp4", dir, "warm.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    settle(500);
    for (const ItemPtr& item : model.items()) EXPECT_FALSE(item->preview()) << item->url().toStdString();

    // Asked for, a clip that was not previewed is read then.
    QFuture<std::optional<PreviewPictures>> large = model.preview(model.items().at(1), 160, 160);
    ASSERT_TRUE(waitFor([&] { return large.isFinished(); }));
    ASSERT_TRUE(large.result());
    EXPECT_EQ(large.result()->asFilmed.width, 160);
    EXPECT_EQ(large.result()->asFilmed.height, 90);
    EXPECT_FALSE(large.result()->provisional);  // its first pass read for it
    QFuture<std::optional<PreviewPictures>> none = model.preview(model.items().at(0), 160, 160);
    ASSERT_TRUE(waitFor([&] { return none.isFinished(); }));
    EXPECT_FALSE(none.result());
}

}  // namespace
}  // namespace kolvex
