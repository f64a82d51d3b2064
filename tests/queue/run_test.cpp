// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "job/colour_job.h"
#include "platform/asset.h"
#include "platform/video_reader.h"
#include "queue/model.h"
#include "queue/support.h"

namespace kolvex {
namespace {

using test::allAnalysed;
using test::fileNames;
using test::touch;
using test::waitFor;

// Drives the queue model through whole conversion runs and checks which clips are converted, in
// what order, what each item shows afterwards and which signals the model gives. Most tests hand
// the model a fake converter that can fail, report progress or block on demand, so a test can act
// in the middle of a run: start, wait until the fake holds, change something, release, wait for
// the end. The RealRun tests keep the default converter and look at the files it writes. Results
// arrive through the event loop, so tests wait for a condition with waitFor, and use settle where
// nothing more may happen.
class Run : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Model model;
    // Declared after the model and so destroyed before it: a run must have ended by then, which
    // TearDown waits for.
    test::FakeJobs jobs;
    // Counts runCompleted, which a cancelled run does not give; runsFinished below counts the end
    // of every run, cancelled or not.
    int sounds = 0;
    int runsFinished = 0;

    void SetUp() override {
        model.setConverter(jobs.converter());
        QObject::connect(&model, &Model::runCompleted, [this] {
            // Inside both signals the run is already over, so a receiver that asks running() gets
            // false.
            EXPECT_FALSE(model.running());
            ++sounds;
        });
        QObject::connect(&model, &Model::runFinished, [this] {
            EXPECT_FALSE(model.running());
            ++runsFinished;
        });
    }
    void TearDown() override {
        // Comes first because a test that leaves early at a failed ASSERT may still have a
        // conversion held, and the wait below would then time out.
        jobs.release();
        EXPECT_TRUE(waitFor([&] { return !model.running(); }));
    }
    // Takes the last item as the new one, which holds because add() appends. The name must be new
    // to the queue: a path already listed is skipped, and last() would be some other item.
    ItemPtr addAnalysed(const QString& name) {
        touch(dir.filePath(name));
        model.add({dir.filePath(name)});
        const ItemPtr item = model.items().last();
        EXPECT_TRUE(waitFor([&] { return !item->analysing(); }));
        return item;
    }
    void runToEnd() {
        // Counted from here, so a test can call this several times. The ASSERT below leaves only
        // this helper, not the test that called it.
        const int before = runsFinished;
        model.start();
        EXPECT_TRUE(model.running());
        // The count reads 0 as soon as a run starts, even with done items in the list, and is made
        // anew at the end.
        EXPECT_EQ(model.justFinished(), 0);
        ASSERT_TRUE(waitFor([&] { return runsFinished == before + 1; }));
    }
};

TEST_F(Run, ConvertsWaitingItemsOnlyAndCountsResults) {
    const ItemPtr done = addAnalysed("done.mp4");
    done->setResult(QString("/earlier/done_color.mov"));
    done->setStatus("Done");
    const ItemPtr a = addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    // Taking the guess away puts the item back to analysing with no real analysis under way, so
    // nothing can end that state by surprise.
    b->setGuess(std::nullopt);  // still analysing when the run reaches it
    const ItemPtr c = addAnalysed("c.mp4");
    // A failure is no state of its own: c has a guess and no result, so it counts as waiting and
    // is tried again.
    c->setFailed(true);
    c->setStatus("Could not do this one: read failed (error 2)");

    runToEnd();
    EXPECT_EQ(jobs.called(), (QStringList{"a.mp4", "c.mp4"}));
    EXPECT_EQ(done->result(), QString("/earlier/done_color.mov"));
    EXPECT_EQ(b->status(), "Waiting for Start");
    for (const ItemPtr& item : {a, c}) {
        // chopped(4) takes off ".mp4", so "a.mp4" becomes "a_color.mov" in the same folder.
        EXPECT_EQ(item->result(), item->url().chopped(4) + "_color.mov");
        EXPECT_EQ(item->status(), "Done");
        EXPECT_EQ(item->progress(), 1.0);
        EXPECT_FALSE(item->failed());
    }
    // a and c from this run, plus the item that had its result before: the count is of done items
    // in the list, not of conversions made.
    EXPECT_EQ(model.justFinished(), 3);
    EXPECT_EQ(sounds, 1);
}

TEST_F(Run, ItemWhoseAnalysisEndsDuringTheRunIsConverted) {
    const ItemPtr a = addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    // b is on the list when the run starts but not ready. The run looks at its state on reaching
    // it, not at the start.
    b->setGuess(std::nullopt);
    jobs.holdOn = "a.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // Safe from a race because a is still held: the run cannot pass b before the guess is back.
    b->setGuess(SceneGuess{});  // its analysis completes while a is converted
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), (QStringList{"a.mp4", "b.mp4"}));
}

TEST_F(Run, AFailureDoesNotEndTheRun) {
    const ItemPtr first = addAnalysed("first.mp4");
    const ItemPtr second = addAnalysed("second.mp4");
    jobs.failing = {"first.mp4"};
    runToEnd();
    EXPECT_EQ(jobs.called(), (QStringList{"first.mp4", "second.mp4"}));
    EXPECT_TRUE(first->failed());
    EXPECT_FALSE(first->result().has_value());
    EXPECT_EQ(first->status(), "Could not do this one: read failed (error 2)");
    // A failure leaves the progress where it stood, whereas a stop sets it back to 0.
    EXPECT_EQ(first->progress(), test::FakeJobs::lastFraction(jobs.reports));  // its last report
    // Still without a result, the failed item is waiting again, which is what lets canStart() be
    // true below.
    EXPECT_TRUE(first->waiting());
    EXPECT_EQ(second->status(), "Done");
    EXPECT_EQ(model.justFinished(), 1);
    EXPECT_EQ(sounds, 1);
    EXPECT_TRUE(model.canStart());
}

// Every report of the job reaches the item in order, and all before the final status.
TEST_F(Run, ProgressReachesTheItemInOrderBeforeTheOutcome) {
    const ItemPtr item = addAnalysed("clip.mp4");
    jobs.reports = 500;
    QList<double> fractions;
    QStringList statuses;
    QObject::connect(item.get(), &Item::changed, [&] {
        // will-change: the value being replaced is the previous report
        fractions << item->progress();
        statuses << item->status();
    });
    runToEnd();
    // Each report sets both the status and the progress, and each of these signals: 500 reports
    // give at least 1000 samples, and the outcome adds a few more.
    ASSERT_GE(fractions.size(), 2 * jobs.reports);
    // Equal neighbours are allowed, and needed: the signal of a status change samples a progress
    // that has not moved.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(item->status(), "Done");
    EXPECT_EQ(item->progress(), 1.0);
    // The outcome comes after the last report: result, then "Done", then 1.0.
    const QString last = QString("Step 1 of 2 · Reading the light · %1 %").arg(jobs.reports);
    // Three assignments, each sampled before its store: the result and the status still see the
    // last report, and only the final progress sees "Done".
    EXPECT_EQ(statuses.mid(statuses.size() - 3), (QStringList{last, last, "Done"}));
}

TEST_F(Run, RetriedItemKeepsItsOldStateUntilTheFirstReport) {
    const ItemPtr item = addAnalysed("clip.mp4");
    jobs.failing = {"clip.mp4"};
    runToEnd();
    ASSERT_TRUE(item->failed());
    const QString failure = item->status();
    jobs.failing.clear();
    // With no report to overwrite them, the old status and progress stay visible for as long as
    // the clip is held.
    jobs.reports = 0;
    jobs.holdOn = "clip.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    test::settle(50);
    // Starting the clip again clears the failed flag at once, but leaves the failure's text and
    // progress until something new is reported.
    EXPECT_FALSE(item->failed());
    EXPECT_EQ(item->status(), failure);
    // The first run's number of reports is written out, since jobs.reports is 0 by now.
    EXPECT_EQ(item->progress(), test::FakeJobs::lastFraction(40));
    jobs.release();
    // Two, because runToEnd() above already counted the failing run.
    ASSERT_TRUE(waitFor([&] { return runsFinished == 2; }));
    EXPECT_EQ(item->status(), "Done");
}

TEST_F(Run, OverAQueueWithNothingWaiting) {
    const ItemPtr done = addAnalysed("done.mp4");
    done->setResult(QString("/out/done_color.mov"));
    const ItemPtr analysing = addAnalysed("later.mp4");
    analysing->setGuess(std::nullopt);
    runToEnd();
    EXPECT_TRUE(jobs.called().isEmpty());
    EXPECT_EQ(model.justFinished(), 1);
    EXPECT_EQ(sounds, 1);

    // Takes out the done item only. The one still analysing stays, so the next run has an item on
    // its list but nothing to convert, and the count falls from 1 to 0.
    model.clearFinished();
    runToEnd();  // an empty run still ends and plays the sound
    EXPECT_EQ(model.justFinished(), 0);
    EXPECT_EQ(sounds, 2);
}

TEST_F(Run, JustFinishedCountsTheCurrentListAcrossRuns) {
    addAnalysed("one.mp4");
    runToEnd();
    EXPECT_EQ(model.justFinished(), 1);
    const ItemPtr two = addAnalysed("two.mp4");
    addAnalysed("three.mp4");
    runToEnd();
    // One item from the first run and two from the second.
    EXPECT_EQ(model.justFinished(), 3);
    // An item taken out during a run no longer counts, though the run saw it.
    addAnalysed("four.mp4");
    jobs.holdOn = "four.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    model.remove(two);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 3; }));
    // one, three and four are left. Had two stayed on the list, this would be 4.
    EXPECT_EQ(model.justFinished(), 3);
}

TEST_F(Run, ItemsAddedDuringARunWaitForTheNext) {
    addAnalysed("a.mp4");
    jobs.holdOn = "a.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // Its analysis ends while a is held, so it is ready before the run goes on and is still passed
    // over. An item already listed at the start whose analysis ends meanwhile is converted.
    const ItemPtr late = addAnalysed("late.mp4");
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), QStringList{"a.mp4"});
    EXPECT_TRUE(late->waiting());
    EXPECT_TRUE(model.canStart());
}

TEST_F(Run, CancelEndsTheRunAfterTheCurrentConversion) {
    addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    jobs.holdOn = "a.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // a is not set to fail, so the fake lets it run to its end; the cancel shows in b never being
    // begun.
    model.cancel();
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), QStringList{"a.mp4"});
    EXPECT_TRUE(b->waiting());
    EXPECT_EQ(sounds, 0);  // a stopped run is not a completed one
}

// Stop: the clip being converted is back to waiting, marked "Stopped", not
// failed; the clips after it are not begun; no sound.
TEST_F(Run, StopPutsTheCurrentClipBackToWaitingAndEndsTheRun) {
    const ItemPtr a = addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    jobs.holdOn = "a.mp4";
    jobs.failing = {"a.mp4"};  // as a real job throws once cancelled
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // current() is the clip under way while a run lasts, and null once it has ended.
    EXPECT_EQ(model.current(), a);
    model.cancel();
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), QStringList{"a.mp4"});
    EXPECT_EQ(model.current(), nullptr);
    // The same exception without a cancel would give "Could not do this one: …" and the failed
    // flag; the cancel turns it into a stop.
    EXPECT_EQ(a->status(), "Stopped");
    EXPECT_FALSE(a->failed());
    EXPECT_EQ(a->progress(), 0.0);
    EXPECT_TRUE(a->waiting());
    EXPECT_TRUE(b->waiting());
    EXPECT_EQ(sounds, 0);
    EXPECT_TRUE(model.canStart());

    // The next run converts both.
    jobs.failing.clear();
    // called() keeps the calls of earlier runs, so the first "a.mp4" below is the stopped attempt
    // and the second the one that succeeds.
    runToEnd();
    EXPECT_EQ(jobs.called(), (QStringList{"a.mp4", "a.mp4", "b.mp4"}));
    EXPECT_TRUE(a->done());
}

// A waiting item taken off the list during a run is not converted by it.
TEST_F(Run, AnItemRemovedDuringTheRunIsNotConverted) {
    addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    addAnalysed("c.mp4");
    jobs.holdOn = "a.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // b was waiting and listed when the run started, so the run has to look at the list again
    // before each clip and go on with c.
    model.remove(b);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), (QStringList{"a.mp4", "c.mp4"}));
    EXPECT_FALSE(b->done());
}

// The output folder in force when each conversion begins is the one it gets.
TEST_F(Run, EachConversionGetsTheOutputFolderChosenWhenItBegins) {
    addAnalysed("a.mp4");
    const ItemPtr b = addAnalysed("b.mp4");
    jobs.holdOn = "a.mp4";
    model.start();
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    model.setOutputFolder(QString("/exports"));
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    // a began before the folder was chosen and got none; b began after it. Changing the folder
    // does not reach a conversion under way.
    EXPECT_EQ(jobs.folders, (QList<std::optional<std::string>>{std::nullopt, std::string("/exports")}));
    EXPECT_EQ(b->result(), QString("/exports/b_color.mov"));
}

// Several clips at once: they start in the list's order, up to the number
// chosen, and the run ends once the last of them has.
class Batch : public Run {
protected:
    // The number of clips is the test's, whatever machine runs it.
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the fake converter and the counters
        // have to be connected from here.
        Run::SetUp();
        // 16 GiB. The widening comes before the shift, because 16 << 30 does not fit in a 32-bit
        // int.
        model.setMachine(15, uint64_t(16) << 30);
    }
    QList<ItemPtr> addMany(int n) {
        QList<ItemPtr> items;
        // 0 gives "a.mp4", 1 gives "b.mp4". Without the cast, arg() would take the sum as an int
        // and write 97. Single letters last for 26 clips.
        for (int i = 0; i < n; ++i) items << addAnalysed(QString("%1.mp4").arg(char('a' + i)));
        return items;
    }
    // The files converted, as a set: those running at once record their calls in any order.
    static QSet<QString> set(const QStringList& names) { return QSet<QString>(names.begin(), names.end()); }
    // Starts a run whose conversions all block, and returns with exactly "running" of them held.
    // The caller has to release them. A value of 0 for "clips" leaves the number to the model.
    void startHeld(int clips, int running) {
        model.setClipsAtOnce(clips);
        jobs.holdAll = true;
        model.start();
        ASSERT_TRUE(waitFor([&] { return jobs.held() == running; }));
        test::settle(100);  // no further one begins
        EXPECT_EQ(jobs.held(), running);
    }
};

TEST_F(Batch, StartsInOrderUpToTheNumberAndEndsAfterTheLast) {
    const QList<ItemPtr> items = addMany(5);
    startHeld(3, 3);
    EXPECT_EQ(set(jobs.called()), (QSet<QString>{"a.mp4", "b.mp4", "c.mp4"}));
    EXPECT_EQ(model.converting(), (QList<ItemPtr>{items[0], items[1], items[2]}));  // in the order begun
    // With several under way, current() is the one begun last.
    EXPECT_EQ(model.current(), items[2]);
    EXPECT_EQ(model.clipsAtOnce(), 3);
    // Opens the hold for good: d and e, begun only afterwards, pass without stopping.
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    ASSERT_EQ(jobs.called().size(), 5);
    // The first three calls can stand in any order among themselves, but d and e come after them,
    // since a place is free only once one of the three has ended.
    EXPECT_EQ(set(jobs.called().mid(3)), (QSet<QString>{"d.mp4", "e.mp4"}));
    // Shows that the limit also held while freed places were being filled, not only at the start.
    EXPECT_EQ(jobs.mostInFlight, 3);
    for (const ItemPtr& item : items) EXPECT_EQ(item->status(), "Done");
    EXPECT_TRUE(model.converting().isEmpty());
    EXPECT_EQ(model.current(), nullptr);
    EXPECT_EQ(model.justFinished(), 5);
    EXPECT_EQ(sounds, 1);
}

TEST_F(Batch, StopStopsEveryClipUnderWay) {
    const QList<ItemPtr> items = addMany(4);
    jobs.failing = {"a.mp4", "b.mp4"};  // as real jobs throw once cancelled
    startHeld(2, 2);
    model.cancel();
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(set(jobs.called()), (QSet<QString>{"a.mp4", "b.mp4"}));
    // Checked apart from the names, because a set would hide a clip converted twice.
    EXPECT_EQ(jobs.called().size(), 2);
    // a and b were put back to waiting, while c and d had never left it.
    for (const ItemPtr& item : items) EXPECT_TRUE(item->waiting()) << item->url().toStdString();
    for (const ItemPtr& item : {items[0], items[1]}) {
        EXPECT_EQ(item->status(), "Stopped");
        EXPECT_FALSE(item->failed());
        EXPECT_EQ(item->progress(), 0.0);
    }
    EXPECT_TRUE(model.converting().isEmpty());
    EXPECT_EQ(sounds, 0);
}

TEST_F(Batch, AClipRemovedMeanwhileIsLeftOutAndAFailureEndsOnlyItsClip) {
    const QList<ItemPtr> items = addMany(4);
    jobs.failing = {"b.mp4"};
    startHeld(2, 2);
    // c is next in line while a and b are held, so the place that comes free must go to d.
    model.remove(items[2]);
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    ASSERT_EQ(jobs.called().size(), 3);
    EXPECT_EQ(set(jobs.called()), (QSet<QString>{"a.mp4", "b.mp4", "d.mp4"}));
    EXPECT_EQ(items[0]->status(), "Done");
    EXPECT_TRUE(items[1]->failed());
    EXPECT_EQ(items[1]->status(), "Could not do this one: read failed (error 2)");
    EXPECT_FALSE(items[2]->done());
    EXPECT_EQ(items[3]->status(), "Done");
    // a and d. b failed, and c is no longer on the list.
    EXPECT_EQ(model.justFinished(), 2);
    EXPECT_EQ(sounds, 1);
}

// Chosen by itself: from the CPUs and the largest waiting frame, and fewer
// when the memory would not size each clip as generously as alone.
TEST_F(Batch, TheMachineAndTheMemoryBudgetSetTheNumber) {
    constexpr uint64_t GiB = uint64_t(1) << 30;
    const QList<ItemPtr> items = addMany(4);
    // Set by hand, because the touched files are empty and have no frame to measure. The number of
    // clips depends on this size.
    for (const ItemPtr& item : items) item->setFrameSize({1920, 1080});
    struct Case { int cpus; uint64_t memory; int running; };
    // With 15 CPUs the memory decides: 16, 2 and 1 GiB allow 3, 2 and 1 clips. In the last case
    // memory is plentiful and the 2 CPUs allow only one.
    for (const Case c : {Case{15, 16 * GiB, 3}, Case{15, 2 * GiB, 2}, Case{15, GiB, 1}, Case{2, 16 * GiB, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.cpus << " CPUs, " << (c.memory >> 20) << " MiB");
        for (const ItemPtr& item : items) {
            // The case before left the items done; without its result each is waiting again, its
            // guess still being there.
            item->setResult(std::nullopt);
            item->setStatus("Waiting for Start");
        }
        {
            // The release of the case before left the hold open, so it is closed again, or nothing
            // would be held this time. The lock is needed because conversions use the same state
            // from other threads.
            std::lock_guard lock(jobs.mutex);
            jobs.released = false;
        }
        model.setMachine(c.cpus, c.memory);
        startHeld(0, c.running);
        EXPECT_EQ(model.clipsAtOnce(), c.running);
        jobs.release();
        ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    }
    // Never more at once than there are clips to convert.
    for (const ItemPtr& item : items.mid(1)) model.remove(item);
    // The same machine ran 3 clips in the first case; with a single item left the number is 1. The
    // hold is still open from the last release, so this run does not block.
    items[0]->setResult(std::nullopt);
    model.setMachine(15, 16 * GiB);
    runToEnd();
    EXPECT_EQ(model.clipsAtOnce(), 1);
}

class Autostart : public Run {
protected:
    void SetUp() override {
        Run::SetUp();
        // Set before the tests add files, so the end of the last analysis can start the run
        // without a call to start().
        qputenv("KOLVEX_AUTOSTART", "");
    }
    void TearDown() override {
        Run::TearDown();
        // The environment belongs to the whole process: left set, it would make the models of
        // later tests start runs by themselves.
        qunsetenv("KOLVEX_AUTOSTART");
    }
};

TEST_F(Autostart, ThreeFilesStartOneRunWhenTheLastAnalysisEnds) {
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) touch(dir.filePath(name));
    model.add({dir.filePath("a.mp4"), dir.filePath("b.mp4"), dir.filePath("c.mp4")});
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_EQ(jobs.called(), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
    // Gives a second run time to show itself: three analyses ended, and only one run may come of
    // them.
    test::settle();
    EXPECT_EQ(runsFinished, 1);
}

TEST_F(Autostart, AFileAddedDuringTheRunWaits) {
    jobs.holdOn = "a.mp4";
    touch(dir.filePath("a.mp4"));
    model.add({dir.filePath("a.mp4")});
    ASSERT_TRUE(waitFor([&] { return jobs.isHolding(); }));
    // This analysis ends while a run is under way, and that must not start another run once the
    // first is over.
    const ItemPtr late = addAnalysed("late.mp4");
    jobs.release();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    test::settle();
    EXPECT_EQ(runsFinished, 1);
    EXPECT_EQ(jobs.called(), QStringList{"a.mp4"});
    EXPECT_TRUE(late->waiting());
}

TEST_F(Autostart, RemovalBeforeTheAnalysisEndsRunsOverAnEmptyQueue) {
    touch(dir.filePath("a.mp4"));
    model.add({dir.filePath("a.mp4")});
    const ItemPtr item = model.items().first();
    // Taking the item off the list does not end its analysis, and the end of that analysis still
    // starts the run. It finds nothing to convert, yet completes and counts as a sound.
    model.remove(item);
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }));
    EXPECT_FALSE(item->analysing());
    EXPECT_TRUE(jobs.called().isEmpty());
    EXPECT_EQ(sounds, 1);
}

TEST_F(Run, NoRunStartsByItselfWithoutTheVariable) {
    // Cleared here too, since the shell that launched the tests may have set it.
    qunsetenv("KOLVEX_AUTOSTART");
    for (const char* name : {"a.mp4", "b.mp4"}) touch(dir.filePath(name));
    model.add({dir.filePath("a.mp4"), dir.filePath("b.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    test::settle();
    EXPECT_EQ(runsFinished, 0);
    EXPECT_TRUE(jobs.called().isEmpty());
}

// Real conversions of a small clip through the default ColourJob.
class RealRun : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Model model;
    int runsFinished = 0;
    void SetUp() override {
        QObject::connect(&model, &Model::runFinished, [this] { ++runsFinished; });
    }
    // Waits for the analyses as well as the run: both read files in the temporary folder, which
    // goes away with the fixture.
    void TearDown() override { EXPECT_TRUE(waitFor([&] { return !model.running() && allAnalysed(model); })); }
};

TEST_F(RealRun, ConvertsAClipNextToItUnderAFreeName) {
    const QString clip = test::copyClip("h264_aac.mp4", dir, "holiday.mp4");
    touch(dir.filePath("holiday_color.mov"));  // taken: the job picks the next free name
    // The second file does not exist. It is queued all the same, and fails only once its
    // conversion begins.
    model.add({clip, dir.filePath("missing.mp4")});
    const ItemPtr item = model.items().first();
    QStringList statuses;
    QObject::connect(item.get(), &Item::changed, [&] {
        // Progress changes signal too, so a status is kept only when it differs from the one
        // before.
        if (statuses.isEmpty() || statuses.last() != item->status()) statuses << item->status();
    });
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));

    EXPECT_EQ(item->result(), dir.filePath("holiday_color_2.mov"));
    EXPECT_GT(QFileInfo(dir.filePath("holiday_color_2.mov")).size(), 1000);
    EXPECT_EQ(item->status(), "Done");
    EXPECT_EQ(item->progress(), 1.0);
    EXPECT_TRUE(statuses.contains("Step 1 of 2 · Reading the light"));
    EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(),
                            [](const QString& s) { return s.startsWith("Step 2 of 2 · Correcting colours · "); }));

    const ItemPtr missing = model.items().last();
    EXPECT_TRUE(missing->failed());
    EXPECT_TRUE(missing->status().startsWith("Could not do this one: ")) << missing->status().toStdString();
    // Longer than the bare prefix, so the reason for the failure follows it.
    EXPECT_GT(missing->status().size(), QString("Could not do this one: ").size());
    EXPECT_EQ(model.justFinished(), 1);
}

// What the movie left out of its source reaches the item with its result.
TEST_F(RealRun, TheMoviesNotesReachTheItem) {
    model.add({test::copyClip("timecode_short.mov", dir, "tc.mov"), test::copyClip("h264_aac.mp4", dir, "plain.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    const ItemPtr tc = model.items().first(), plain = model.items().last();
    ASSERT_TRUE(tc->done()) << tc->status().toStdString();
    ASSERT_EQ(tc->notes().size(), 1);
    // The note names the source by its full path, as the item's url() gives it.
    EXPECT_EQ(tc->notes()[0], "The timecode of " + tc->url() + " was left out: its description is incomplete.");
    ASSERT_TRUE(plain->done());
    EXPECT_TRUE(plain->notes().isEmpty());
}

TEST_F(RealRun, WritesIntoTheChosenFolder) {
    QTemporaryDir exports;
    const QString clip = test::copyClip("h264_aac.mp4", dir, "clip.mp4");
    model.setOutputFolder(exports.path());
    model.add({clip});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    const QString out = QDir(exports.path()).filePath("clip_color.mov");
    EXPECT_EQ(model.items().first()->result(), out);
    EXPECT_GT(QFileInfo(out).size(), 1000);
    // The clip's own folder holds nothing new, not even a hidden file, so no part of the work was
    // left beside the source.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
}

TEST_F(RealRun, CancelStopsTheConversionAndLeavesNoFile) {
    const QString clip = test::copyClip("h264_aac.mp4", dir, "clip.mp4");
    model.add({clip, test::copyClip("h264_aac.mp4", dir, "next.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    const ItemPtr item = model.items().first();
    bool cancelled = false;
    QObject::connect(item.get(), &Item::changed, [&] {
        // in the middle of writing the movie
        if (!cancelled && item->status().startsWith("Step 2 of 2")) {
            cancelled = true;
            model.cancel();
        }
    });
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(item->failed());
    EXPECT_EQ(item->status(), "Stopped");
    EXPECT_FALSE(item->result().has_value());
    EXPECT_TRUE(model.items().last()->waiting());
    // Hidden files are listed too, so an unfinished movie would show whatever its name.
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), (QStringList{"clip.mp4", "next.mp4"}));
}

}  // namespace
}  // namespace kolvex

namespace kolvex {
namespace {

// Closing the queue during a conversion stops it and leaves no file behind.
// Stop with two clips under way: both stop, both unfinished files go.
TEST_F(RealRun, CancelStopsEveryConversionUnderWay) {
    model.add({test::copyClip("h264_aac.mp4", dir, "a.mp4"), test::copyClip("h264_aac.mp4", dir, "b.mp4"),
               test::copyClip("h264_aac.mp4", dir, "c.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.setClipsAtOnce(2);
    const ItemPtr a = model.items()[0], b = model.items()[1];
    bool cancelled = false;
    // Connected to both items, as either can be the second to begin writing. Only one moment
    // counts: both in their second pass at once.
    const auto cancelWhenBothWrite = [&] {
        if (!cancelled && a->status().startsWith("Step 2 of 2") && b->status().startsWith("Step 2 of 2")) {
            cancelled = true;
            model.cancel();
        }
    };
    QObject::connect(a.get(), &Item::changed, cancelWhenBothWrite);
    QObject::connect(b.get(), &Item::changed, cancelWhenBothWrite);
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    // If one clip is done before the other starts writing, the cancel never happens and the checks
    // below would say nothing about stopping two.
    if (!cancelled) GTEST_SKIP() << "one clip ended before the other began writing";
    for (const ItemPtr& item : {a, b}) {
        EXPECT_FALSE(item->failed());
        EXPECT_EQ(item->status(), "Stopped");
        EXPECT_TRUE(item->waiting());
    }
    EXPECT_TRUE(model.items()[2]->waiting());
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
}

// One clip at a time: the next clip's first pass runs while the one before
// it is written, so its conversion starts at its second pass.
TEST_F(RealRun, TheNextClipIsMeasuredAheadWhileOneIsWritten) {
    model.add({test::copyClip("h264_aac.mp4", dir, "a.mp4"), test::copyClip("h264_aac.mp4", dir, "b.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.setClipsAtOnce(1);
    const ItemPtr a = model.items()[0], b = model.items()[1];
    EXPECT_EQ(a->frameSize(), std::pair(320, 180));  // found by the analysis, for the run's sharing out
    QStringList statuses[2];
    QObject::connect(a.get(), &Item::changed, [&] { statuses[0] << a->status(); });
    QObject::connect(b.get(), &Item::changed, [&] { statuses[1] << b->status(); });
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    EXPECT_EQ(a->status(), "Done");
    EXPECT_EQ(b->status(), "Done");
    // (will-change: each entry is the status before the change)
    EXPECT_FALSE(statuses[0].filter(QRegularExpression("^Step 1 of 2 · Reading the light · \\d+ %$")).isEmpty());
    // Only a status with a percentage counts as a first pass being read. The bare "Step 1 of 2"
    // text may appear for b, but no report of progress, because its light was measured while a was
    // being written.
    EXPECT_TRUE(statuses[1].filter(QRegularExpression("^Step 1 of 2 · Reading the light · \\d+ %$")).isEmpty())
        << statuses[1].join(" | ").toStdString();
    EXPECT_FALSE(statuses[1].filter(QRegularExpression("^Step 2 of 2")).isEmpty());
}

// Mean luma code of every frame of a movie's first video track.
std::vector<double> frameLumas(const QString& movie) {
    const AssetInfo asset = openAsset(movie.toStdString());
    VideoReader reader(asset, asset.videoTracks.at(0));
    std::vector<double> means;
    while (auto frame = reader.next()) {
        const YuvImage& y = frame->image();
        double sum = 0;
        for (int row = 0; row < y.height; ++row)
            for (int x = 0; x < y.width; ++x) {
                // The stride is in bytes, so the row is found on the byte pointer before the cast.
                // Above 8 bits each sample takes two bytes: x = 3 then reads bytes 6 and 7 of the
                // row.
                const uint8_t* p = y.data[0] + row * y.stride[0];
                sum += y.bitDepth > 8 ? reinterpret_cast<const uint16_t*>(p)[x] : p[x];
            }
        means.push_back(sum / (double(y.width) * y.height));
    }
    return means;
}

// A snow clip measured ahead is measured for snow: its movie is the one
// it gets when converted on its own.
TEST_F(RealRun, AClipMeasuredAheadKeepsItsScene) {
    model.setSceneGuessing(false);
    model.add({test::copyClip("h264_aac.mp4", dir, "a.mp4"), test::copyClip("snow_sky.mp4", dir, "b.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.setClipsAtOnce(1);
    const ItemPtr b = model.items()[1];
    // Set after the analysis has ended, so that the analysis cannot overwrite it, and before the
    // run, so that the measuring ahead can see it.
    b->setScene(Scene::snow);
    QStringList statuses;
    QObject::connect(b.get(), &Item::changed, [&] { statuses << b->status(); });
    model.start();
    ASSERT_TRUE(waitFor([&] { return runsFinished == 1; }, 300000));
    ASSERT_EQ(b->status(), "Done");
    // A precondition of the comparison: had b read its light in its own turn, equal movies would
    // prove nothing about measuring ahead.
    ASSERT_TRUE(statuses.filter(QRegularExpression("^Step 1 of 2 · Reading the light · \\d+ %$")).isEmpty())
        << "not measured ahead: " << statuses.join(" | ").toStdString();

    QTemporaryDir alone;
    // The yardstick: the same source, look and scene, converted directly without a queue. Its own
    // output folder keeps it apart from the movie the run has already written.
    ColourJob job(dir.filePath("b.mp4").toStdString(), b->look(), Scene::snow);
    job.outDir = alone.path().toStdString();
    const std::vector<double> want = frameLumas(QString::fromStdString(job.run()));
    const std::vector<double> got = frameLumas(*b->result());
    // Has to stop the test on a difference, because the loop below uses the length of one list to
    // index the other.
    ASSERT_EQ(got.size(), want.size());
    double largest = 0;
    // The largest difference of any frame, not the average, so a single frame with the wrong
    // brightness is enough to fail.
    for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(got[i] - want[i]));
    EXPECT_LE(largest, 0.5);  // an everyday plan is 37 codes brighter
}

TEST(RealRunEnd, DestroyingTheModelStopsTheConversion) {
    QTemporaryDir tmp;
    QDir dir(tmp.path());
    // Held by pointer so that it can be destroyed in the middle of the conversion, while the
    // test's own ItemPtr keeps the item readable.
    auto model = std::make_unique<Model>();
    model->add({test::copyClip("h264_aac.mp4", dir, "clip.mp4")});
    const ItemPtr item = model->items().first();
    ASSERT_TRUE(waitFor([&] { return !item->analysing(); }));
    model->start();
    ASSERT_TRUE(waitFor([&] { return item->status().startsWith("Step 2 of 2"); }, 300000));
    model.reset();
    // Lets anything still queued for the event loop arrive, so a result delivered late would be
    // seen below.
    test::settle();
    EXPECT_FALSE(item->result().has_value());
    EXPECT_EQ(dir.entryList(QDir::Files | QDir::Hidden), QStringList{"clip.mp4"});
}

}  // namespace
}  // namespace kolvex
