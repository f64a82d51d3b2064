// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <stdexcept>

#include <QTemporaryDir>

#include <QFileInfo>
#include <unistd.h>

#include "cards.h"
#include "queue/folder_search.h"
#include "queue/model.h"
#include "queue/support.h"

namespace kolvex {
namespace {

using test::allAnalysed;
using test::fileNames;
using test::touch;
using test::waitFor;

class ModelAdd : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};
    Model model;

    QString make(const QString& name) {
        const QString path = dir.filePath(name);
        touch(path);
        return path;
    }
    void TearDown() override { EXPECT_TRUE(waitFor([&] { return allAnalysed(model); })); }
};

TEST_F(ModelAdd, FolderIsSearchedSortedAndFiltered) {
    for (const char* name : {"B.mp4", "a.MOV", "clip10.mp4", "clip2.mp4", ".hidden.mp4", "notes.txt", "clip_color.mov"})
        make(name);
    dir.mkdir("inner");
    touch(dir.filePath("inner/deep.mp4"));
    touch(dir.filePath("inner/notes.txt"));  // not counted: not among the folder's own entries
    dir.mkdir("folder.mov");                 // a folder is searched, whatever its name
    touch(dir.filePath("folder.mov/x_color.mov"));

    const Model::Added added = model.add({tmp.path()});
    EXPECT_EQ(fileNames(model.items()),
              (QStringList{".hidden.mp4", "B.mp4", "a.MOV", "clip10.mp4", "clip2.mp4", "deep.mp4"}));
    EXPECT_EQ(model.items().first()->url(), dir.filePath(".hidden.mp4"));
    EXPECT_EQ(model.items().last()->url(), dir.filePath("inner/deep.mp4"));
    EXPECT_EQ(added.notVideo, 1);
    EXPECT_EQ(added.corrected, 2);

    model.add({tmp.path()});  // the same folder again adds nothing
    EXPECT_EQ(model.items().size(), 6);
}

// Hidden folders (the farm's among them) are left out, a link back up the tree
// is followed once, and videos past the depth are not queued but said where.
TEST_F(ModelAdd, FolderSearchLimits) {
    for (const char* folder : {".kolvex-farm", ".Trashes", "a/.cache"}) {
        dir.mkpath(folder);
        touch(dir.filePath(QString(folder) + "/hidden.mp4"));
    }
    touch(dir.filePath("a/clip.mp4"));
    ASSERT_EQ(::symlink("..", dir.filePath("a/up").toLocal8Bit().constData()), 0);
    ASSERT_EQ(::symlink(".", dir.filePath("a/self").toLocal8Bit().constData()), 0);
    QString deep = "d";
    for (int i = 1; i < folderSearchDepth; ++i) deep += "/d";
    dir.mkpath(deep + "/past");
    touch(dir.filePath(deep + "/last.mp4"));       // at the depth: found
    touch(dir.filePath(deep + "/past/far.mp4"));   // one folder deeper: said, not queued

    const Model::Added added = model.add({tmp.path()});
    EXPECT_EQ(fileNames(model.items()), (QStringList{"clip.mp4", "last.mp4"}));
    ASSERT_TRUE(added.deeper.has_value());
    EXPECT_EQ(*added.deeper, dir.filePath(deep + "/past"));

    // Asked for directly, the deep folder is searched like any other.
    model.add({dir.filePath(deep)});
    EXPECT_EQ(fileNames(model.items()), (QStringList{"clip.mp4", "last.mp4", "far.mp4"}));
}

// Each camera's card gives exactly its original clips, with their proxies and
// thumbnails counted and its index files, sidecars and photos passed over.
TEST_F(ModelAdd, MemoryCardsGiveTheCameraOriginals) {
    for (const std::string& name : test::cardNames()) {
        SCOPED_TRACE(name);
        const QString root = dir.filePath(QString::fromStdString(name));
        const test::Card card = test::makeCard(name, root.toStdString());
        QStringList expected;
        for (const std::string& original : card.originals) expected << root + "/" + QString::fromStdString(original);
        Model::Added added;
        EXPECT_EQ(Model::videoFiles({root}, &added), expected);
        EXPECT_EQ(added.companions, card.companions);
        EXPECT_EQ(added.skipped(), 0);
        EXPECT_FALSE(added.deeper.has_value());
        // The card's inner folders give the same clips.
        const QString inner = QFileInfo(expected.first()).path();
        EXPECT_EQ(Model::videoFiles({inner}), expected.filter(inner + "/"));
    }
}

TEST_F(ModelAdd, FilesAreFilteredByExtensionAndOutputName) {
    struct Case {
        const char* name;
        bool queued;
    };
    const Case cases[] = {
        {"CLIP.M4V", true},         {"x_COLOR.mp4", true},    {"a.b.mov", true},       {"x_color.MP4", false},
        {"a.b_color.mov", false},   {"notes.txt", false},     {"mp4", false},          {"clip.mkv", false},
        {"clip.mp4.bak", false},
        // Every name the naming rule gives is an output, and only those.
        {"clip_color_2.mov", false}, {"clip_color_10.mov", false}, {"x_color_2_color.mov", false},
        {"clip_color_1.mov", true},  {"clip_color_02.mov", true},  {"clip_color_2b.mov", true},
        {"clip_color_.mov", true},   {"color_2.mov", true},
        // AVCHD clips.
        {"00001.MTS", true},         {"00002.m2ts", true},         {"00003.Mts", true},   {"x_color.mts", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = model.items().size();
        model.add({make(c.name)});
        EXPECT_EQ(model.items().size() - before, c.queued ? 1 : 0);
    }
}

// What each call did with its files: queued, or skipped and why. A folder's
// subfolders are not files and are not counted.
TEST_F(ModelAdd, CountsWhatWasSkippedAndWhy) {
    for (const char* name : {"a.mp4", "b.MOV", "notes.txt", "thumb.jpg", "a_color.mov"}) make(name);
    dir.mkdir("inner");
    struct Case {
        QStringList paths;
        int queued, notVideo, corrected, duplicates;
    };
    const Case cases[] = {
        {{tmp.path()}, 2, 2, 1, 0},
        {{tmp.path()}, 0, 2, 1, 2},  // the same folder again
        {{dir.filePath("c.mp4"), dir.filePath("c.mp4"), dir.filePath("c.txt")}, 1, 1, 0, 1},
        {{}, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(' ').toStdString());
        const Model::Added added = model.add(c.paths);
        EXPECT_EQ(added.queued, c.queued);
        EXPECT_EQ(added.notVideo, c.notVideo);
        EXPECT_EQ(added.corrected, c.corrected);
        EXPECT_EQ(added.duplicates, c.duplicates);
        EXPECT_EQ(added.skipped(), c.notVideo + c.corrected + c.duplicates);
    }
    EXPECT_EQ(model.items().size(), 3);
}

TEST_F(ModelAdd, DuplicatesByIdenticalPathText) {
    const QString clip = make("clip.mp4");
    model.add({clip, clip});
    model.add({clip});
    EXPECT_EQ(model.items().size(), 1);
    // Another spelling of the same file is another path text.
    model.add({tmp.path() + "/./clip.mp4"});
    EXPECT_EQ(model.items().size(), 2);
    // A path that does not exist counts as a file and is queued.
    model.add({dir.filePath("gone.mp4")});
    EXPECT_EQ(model.items().size(), 3);
}

TEST_F(ModelAdd, FolderOrderIsByCodePointsOfTheComposedForm) {
    const QString decomposedB = QString::fromUtf8("e\xCC\x81" "b.mp4");  // e + combining acute, then b
    const QString composedA = QString::fromUtf8("\xC3\xA9" "a.mp4");     // é precomposed, then a
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80.mp4");     // U+1F600, a surrogate pair in UTF-16
    const QString fullwidth = QString::fromUtf8("\xEF\xBD\x9E.mp4");     // U+FF5E, above every surrogate unit
    for (const QString& name : {decomposedB, composedA, emoji, fullwidth, QString("Z.mp4"), QString("z.mp4")})
        make(name);
    model.add({tmp.path()});
    EXPECT_EQ(fileNames(model.items()), (QStringList{"Z.mp4", "z.mp4", composedA, decomposedB, fullwidth, emoji}));
}

// The analysis stores info, then look, then guess, then scene, overwriting a
// look chosen before it ended. Inside each will-change signal the item still
// shows the state before that assignment.
TEST_F(ModelAdd, AnalysisStoresInfoLookGuessSceneInOrder) {
    const QString clip = test::copyClip("hevc_hlg.mov", dir, "hlg.mov");
    model.add({clip, make("empty.mp4")});
    for (const ItemPtr& item : model.items()) EXPECT_TRUE(item->analysing());
    const ItemPtr item = model.items().first();
    item->setLook(Look::vlog);
    QStringList seen;
    QObject::connect(item.get(), &Item::changed, [&] {
        seen << QString("%1 %2 %3")
                    .arg(item->info().hdr ? "hdr" : "sdr", caseName(item->look()).data(),
                         item->guess() ? "guessed" : "unguessed");
    });
    QList<ItemPtr> analysed;
    QObject::connect(&model, &Model::analysed, [&](const ItemPtr& i) {
        EXPECT_FALSE(i->analysing());
        analysed << i;
    });
    ASSERT_TRUE(waitFor([&] { return analysed.size() == 2; }));
    EXPECT_EQ(seen, (QStringList{"sdr vlog unguessed", "hdr vlog unguessed", "hdr hlg unguessed", "hdr hlg guessed"}));
    EXPECT_EQ(item->look(), Look::hlg);
    EXPECT_EQ(item->scene(), item->guess()->scene);
    EXPECT_TRUE(item->waiting());
    const ItemPtr empty = model.items().last();  // unreadable: the fall-back values
    EXPECT_EQ(empty->info(), ClipInfo{});
    EXPECT_EQ(empty->guess(), SceneGuess{});
}

// An exception inside an analysis, or in a receiver of its results, fails
// that file with its message instead of vanishing in the analysis's future
// (which left the command line waiting for ever).
TEST_F(ModelAdd, ExceptionsInTheAnalysisFailTheFile) {
    model.add({make("a.mp4"), make("b.mp4"), make("c.mp4")});
    const ItemPtr a = model.items()[0], b = model.items()[1], c = model.items()[2];
    bool thrown = false;
    QObject::connect(a.get(), &Item::changed, [&] {
        if (!thrown && !a->failed()) {
            thrown = true;
            throw std::runtime_error("boom in a");
        }
    });
    QList<ItemPtr> analysed;
    QObject::connect(&model, &Model::analysed, [&](const ItemPtr& i) {
        analysed << i;
        if (i == b) throw std::runtime_error("boom in b");
    });
    ASSERT_TRUE(waitFor([&] { return analysed.size() == 3; }));
    test::settle();
    EXPECT_EQ(analysed.size(), 3);  // once each
    EXPECT_TRUE(a->failed());
    EXPECT_EQ(a->status(), "Could not do this one: boom in a");
    EXPECT_TRUE(b->failed());
    EXPECT_EQ(b->status(), "Could not do this one: boom in b");
    EXPECT_FALSE(c->failed());
    for (const ItemPtr& i : {a, b, c}) EXPECT_FALSE(i->analysing());
}

TEST_F(ModelAdd, ManyFilesAtOnceAreAllAnalysed) {
    QStringList paths;
    for (int i = 0; i < 300; ++i) paths << make(QString("clip%1.mp4").arg(i));
    model.add(paths);
    EXPECT_TRUE(waitFor([&] { return allAnalysed(model); }));
    EXPECT_EQ(model.items().size(), 300);
}

TEST_F(ModelAdd, RemovedWhileAnalysingStaysOutButIsAnalysed) {
    model.add({make("keep.mp4"), make("drop.mp4")});
    const ItemPtr drop = model.items().last();
    int modelChanges = 0;
    QObject::connect(&model, &Model::changed, [&] { ++modelChanges; });
    model.remove(drop);
    EXPECT_EQ(fileNames(model.items()), QStringList{"keep.mp4"});
    ASSERT_TRUE(waitFor([&] { return drop->guess().has_value() && allAnalysed(model); }));
    EXPECT_EQ(fileNames(model.items()), QStringList{"keep.mp4"});
    const int afterAnalysis = modelChanges;
    drop->setStatus("unseen");
    test::settle();
    EXPECT_EQ(modelChanges, afterAnalysis);  // the removed item is no longer followed
}

TEST(ModelFollow, ForwardsItemChangesOnALaterTurn) {
    QTemporaryDir tmp;
    const QString clip = tmp.filePath("clip.mp4");
    touch(clip);
    auto model = std::make_unique<Model>();
    model->add({clip});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(*model); }));
    test::settle();
    const ItemPtr item = model->items().first();

    int forwarded = 0;
    QObject::connect(model.get(), &Model::changed, [&] { ++forwarded; });
    item->setStatus("x");
    item->setProgress(0.5);
    EXPECT_EQ(forwarded, 0);  // not inside the item's signal
    EXPECT_TRUE(waitFor([&] { return forwarded == 2; }));

    // The forwarding does not keep the model: once it is gone the item changes freely.
    item->setStatus("y");
    model.reset();
    item->setStatus("z");
    test::settle();
    EXPECT_EQ(forwarded, 2);
}

TEST(ModelState, CanStartAndClearFinished) {
    QTemporaryDir tmp;
    QDir dir(tmp.path());
    Model model;
    test::FakeJobs jobs;
    jobs.failing = {"b.mp4"};
    model.setConverter(jobs.converter());
    EXPECT_FALSE(model.canStart());  // empty

    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) touch(dir.filePath(name));
    model.add({dir.filePath("a.mp4"), dir.filePath("b.mp4")});
    EXPECT_FALSE(model.canStart());  // all still analysing
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    EXPECT_TRUE(model.canStart());

    model.start();
    EXPECT_FALSE(model.canStart());  // running
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    EXPECT_EQ(model.justFinished(), 1);
    EXPECT_TRUE(model.canStart());  // b failed and is waiting again

    model.remove(model.items().last());
    EXPECT_FALSE(model.canStart());  // only a done item is left
    model.add({dir.filePath("b.mp4"), dir.filePath("c.mp4")});
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }));
    model.start();
    ASSERT_TRUE(waitFor([&] { return !model.running(); }));
    EXPECT_EQ(fileNames(model.items()), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
    EXPECT_TRUE(model.items()[1]->failed());
    model.items()[2]->setResult(std::nullopt);  // c waiting again

    model.clearFinished();
    EXPECT_EQ(fileNames(model.items()), (QStringList{"b.mp4", "c.mp4"}));
    EXPECT_EQ(model.justFinished(), 0);
}

}  // namespace
}  // namespace kolvex
