// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "analysis/clip_info.h"
#include "queue/support.h"
#include "ui/item_row.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

using test::settle;

// Passes the length along with the pointer, because a string_view need not end in a null
// character.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Each test gets a fresh item and drives an ItemRow from both sides: it changes the item and reads
// the row's labels, or clicks the row's buttons and reads the item, the counter and the revealed
// paths. A test may prepare or replace the item before make(), since the row is built from
// whatever item holds at that moment.
class Row : public ::testing::Test {
protected:
    ItemPtr item = std::make_shared<Item>(QStringLiteral("/videos/ski day.MP4"));
    int removed = 0;
    QStringList revealed;
    // Declared last so that it is destroyed first: the callbacks given to the row reach removed
    // and revealed through this, and those must outlive it.
    std::unique_ptr<ItemRow> row;

    // Calling it again replaces the row, so widget pointers taken from part() before that must not
    // be used any more.
    void make(bool locked = false) {
        row = std::make_unique<ItemRow>(item, locked, [this] { ++removed; },
                                        [this](const QStringList& paths) { revealed += paths; });
        // heightForWidth() is negative for a widget whose height does not depend on its width; 300
        // stands in then.
        row->resize(700, row->heightForWidth(700) > 0 ? row->heightForWidth(700) : 300);
    }
    // Plays the end of the analysis: the detected look and the guessed scene are also the ones in
    // use, so the row describes them as found and not as chosen. A snow guess carries a share of
    // 0.5, which the row words as "about 50 %"; any other guess carries 0.0.
    void analysed(Look detected, Scene guessed) {
        item->setInfo(ClipInfo{"Sony ILCE-7M4", detected, {}, false});
        item->setLook(detected);
        item->setGuess(SceneGuess{guessed, guessed == Scene::snow ? 0.5 : 0.0});
        item->setScene(guessed);
    }
    // Finds a child by its object name, at any depth, so the names used in these tests have to
    // match those set in ItemRow. The default type lets callers ask for a part without caring
    // which kind of widget it is.
    template <class W = QWidget>
    W* part(const char* name) {
        W* w = row->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // No test calls show() on the row, so isVisible() would be false for every part. isVisibleTo()
    // tells whether the part would appear if the row were shown, which also takes hidden parents
    // in between into account.
    bool shown(const char* name) { return part(name)->isVisibleTo(row.get()); }
    // The text as shown: without the invisible break opportunities.
    QString text(const char* name) { return part<QLabel>(name)->text().remove(QChar(0x200B)); }
};

TEST_F(Row, ShowsTheItemsLinesAndFollowsItsChanges) {
    make();
    EXPECT_EQ(text("title"), QStringLiteral("ski day.MP4"));
    EXPECT_EQ(text("sceneSentence"), QStringLiteral("Looking at the video…"));
    EXPECT_FALSE(shown("sceneChange"));  // no guess yet
    EXPECT_EQ(text("saveLine"), QStringLiteral("Will be saved as HEVC: ski day_color.mov  (same folder as the original)"));
    EXPECT_EQ(text("outcome"), QStringLiteral("Waiting for Start"));
    EXPECT_EQ(part<QPushButton>("remove")->toolTip(),
              QStringLiteral("Take this video off the list. The file on your computer is not touched."));
    EXPECT_EQ(part<QPushButton>("showInFinder")->text(), QStringLiteral("Show in Folder"));

    analysed(Look::slog3cine, Scene::snow);
    // What the row says about a changed item is read only after settle(); clicks, setLocked() and
    // setConverting() are checked straight away.
    settle();
    EXPECT_EQ(text("cameraSentence"),
              QStringLiteral("Filmed with Sony ILCE-7M4 in Sony S-Log3, a grey \"log\" look. It will be turned into normal colours."));
    EXPECT_EQ(text("sceneSentence"),
              QStringLiteral("We see lots of snow in this video (about 50 % of the picture). Using Snow / ski."));
    EXPECT_TRUE(shown("sceneChange"));
    EXPECT_TRUE(shown("cameraChange"));
    EXPECT_FALSE(shown("showInFinder"));

    // The outcome line repeats the status text: its 20 % comes from that string, not from the
    // progress of 0.4 set here.
    item->setProgress(0.4);
    item->setStatus(QStringLiteral("Step 2 of 2 · Correcting colours · 20 %"));
    settle();
    EXPECT_EQ(text("outcome"), QStringLiteral("Step 2 of 2 · Correcting colours · 20 %"));

    // The result's name differs from the one announced before (ski day_color.mov), so this shows
    // that the line "Saved as" takes its name from the result and not from the forecast.
    item->setResult(QStringLiteral("/videos/ski day_color_2.mov"));
    item->setStatus(QStringLiteral("Done"));
    item->setProgress(1.0);
    settle();
    EXPECT_EQ(text("saveLine"), QStringLiteral("Saved as HEVC: ski day_color_2.mov  (same folder as the original)"));
    EXPECT_EQ(text("outcome"), QStringLiteral("Done"));
    EXPECT_FALSE(shown("cameraChange"));
    EXPECT_FALSE(shown("sceneChange"));
    // The click only hands the path to the callback, which collects it in revealed; no file
    // manager takes part.
    part<QPushButton>("showInFinder")->click();
    EXPECT_EQ(revealed, QStringList{QStringLiteral("/videos/ski day_color_2.mov")});
    part<QPushButton>("remove")->click();
    EXPECT_EQ(removed, 1);
}

TEST_F(Row, LongFileNamesWrapInsteadOfBeingCutOff) {
    item = std::make_shared<Item>(QStringLiteral("/videos/A_long_card_name_C0001_2026-12-31_holiday_in_the_alps_v2.MP4"));
    make();
    for (const char* name : {"title", "saveLine"}) {
        SCOPED_TRACE(name);
        QLabel* label = part<QLabel>(name);
        // At 200 pixels the name must need more than two text heights. Labels hold invisible break
        // marks for this, which is why the title is compared through text(), where they are
        // stripped.
        EXPECT_GT(label->heightForWidth(200), 2 * label->fontMetrics().height());
    }
    EXPECT_EQ(text("title"), QStringLiteral("A_long_card_name_C0001_2026-12-31_holiday_in_the_alps_v2.MP4"));
    // Sixty equal letters have no underscore or hyphen to break at, so a break must be possible
    // inside a plain run of letters too.
    item = std::make_shared<Item>(QStringLiteral("/videos/") + QString(60, QLatin1Char('x')) + QStringLiteral(".mov"));
    make();
    EXPECT_GT(part<QLabel>("title")->heightForWidth(200), 2 * part<QLabel>("title")->fontMetrics().height());
}

TEST_F(Row, LookMenuWritesTheItemsLook) {
    // Set before make(): the row has to pick up an already analysed item when it is built, not
    // just later changes.
    analysed(Look::slog3cine, Scene::everyday);
    make();
    EXPECT_FALSE(shown("cameraChooser"));
    part<QPushButton>("cameraChange")->click();
    EXPECT_TRUE(shown("cameraChooser"));
    EXPECT_EQ(part<QPushButton>("cameraChange")->text(), QStringLiteral("Done"));

    auto* menu = part<QComboBox>("lookMenu");
    QStringList entries;
    for (int i = 0; i < menu->count(); ++i) entries << menu->itemText(i);
    QStringList shipping;
    // Comparing whole lists checks the order as well: the menu follows allLooks, leaving out the
    // looks for which ships() is false.
    for (Look look : allLooks)
        if (ships(look)) shipping << qstr(rawValue(look));
    EXPECT_EQ(entries, shipping);
    EXPECT_EQ(menu->currentText(), qstr(rawValue(Look::slog3cine)));
    EXPECT_TRUE(shown("untestedNote"));

    // Choosing an entry as the user does: the pop-up's activation.
    const int normal = menu->findText(qstr(rawValue(Look::normal)));
    menu->setCurrentIndex(normal);
    // setCurrentIndex() does not emit activated(), which QComboBox keeps for choices by the user,
    // so the test emits it itself. The item must have the new look at once, before settle().
    emit menu->activated(normal);
    EXPECT_EQ(item->look(), Look::normal);
    settle();
    EXPECT_EQ(text("cameraSentence"), QStringLiteral("You chose: filmed in normal colours."));
    EXPECT_FALSE(shown("untestedNote"));  // normal is tested

    const int vlog = menu->findText(qstr(rawValue(Look::vlog)));
    menu->setCurrentIndex(vlog);
    emit menu->activated(vlog);
    EXPECT_EQ(item->look(), Look::vlog);
    settle();
    EXPECT_TRUE(shown("untestedNote"));

    // Back to the detected look: the first sentence again.
    const int detected = menu->findText(qstr(rawValue(Look::slog3cine)));
    // The sentence depends on whether the look in use equals the detected one, not on whether the
    // menu was ever touched.
    menu->setCurrentIndex(detected);
    emit menu->activated(detected);
    settle();
    EXPECT_TRUE(text("cameraSentence").startsWith(QStringLiteral("Filmed with Sony ILCE-7M4 in Sony S-Log3")));

    part<QPushButton>("cameraChange")->click();
    EXPECT_FALSE(shown("cameraChooser"));
}

TEST_F(Row, SceneControlWritesTheItemsScene) {
    analysed(Look::normal, Scene::everyday);
    make();
    part<QPushButton>("sceneChange")->click();
    EXPECT_TRUE(shown("sceneChooser"));
    auto* everyday = part<QPushButton>("everyday");
    auto* snow = part<QPushButton>("snow");
    EXPECT_EQ(snow->text(), QStringLiteral("Snow / ski"));
    EXPECT_TRUE(everyday->isChecked());

    // The two buttons exclude each other: checking one must uncheck the other, and the item is
    // written within the click.
    snow->click();
    EXPECT_EQ(item->scene(), Scene::snow);
    settle();
    EXPECT_EQ(text("sceneSentence"), QStringLiteral("You chose: Snow / ski."));
    EXPECT_TRUE(snow->isChecked());
    EXPECT_FALSE(everyday->isChecked());

    // Going back to the guessed scene brings back the sentence about the guess instead of "You
    // chose".
    everyday->click();
    EXPECT_EQ(item->scene(), Scene::everyday);
    settle();
    EXPECT_EQ(text("sceneSentence"), QStringLiteral("We don't see much snow in this video. Using Everyday."));

    // A change made elsewhere (the analysis) shows in the control.
    item->setScene(Scene::snow);
    settle();
    EXPECT_TRUE(snow->isChecked());
}

TEST_F(Row, OpenChoosersMakeTheRowTallerAndAreIndependent) {
    analysed(Look::normal, Scene::everyday);
    make();
    // Compares size hints, because make() gives the row a fixed size once and that would not show
    // the growth.
    const int closed = row->sizeHint().height();
    part<QPushButton>("cameraChange")->click();
    const int oneOpen = row->sizeHint().height();
    part<QPushButton>("sceneChange")->click();
    const int bothOpen = row->sizeHint().height();
    EXPECT_GT(oneOpen, closed);
    EXPECT_GT(bothOpen, oneOpen);
    EXPECT_TRUE(shown("cameraChooser"));
    EXPECT_TRUE(shown("sceneChooser"));
    part<QPushButton>("cameraChange")->click();
    EXPECT_FALSE(shown("cameraChooser"));
    EXPECT_TRUE(shown("sceneChooser"));
    EXPECT_LT(row->sizeHint().height(), bothOpen);
}

// During a run a row can still be removed unless it is the one being
// converted; its choosers stay shown but can no longer change the item, so
// what the row says is what is (or was) converted.
TEST_F(Row, LockedRowHidesChangeAndFreezesOpenChoosers) {
    analysed(Look::normal, Scene::everyday);
    make(/*locked=*/true);
    EXPECT_TRUE(shown("remove"));
    EXPECT_FALSE(shown("cameraChange"));
    EXPECT_FALSE(shown("sceneChange"));
    // Remove depends on converting alone: it is offered in a locked row and goes only while this
    // very item is being converted.
    row->setConverting(true);
    EXPECT_FALSE(shown("remove"));
    row->setConverting(false);
    EXPECT_TRUE(shown("remove"));

    // The choosers are opened while unlocked, since a locked row does not offer the buttons that
    // open them.
    row->setLocked(false);
    part<QPushButton>("cameraChange")->click();
    part<QPushButton>("sceneChange")->click();
    EXPECT_TRUE(part("lookMenu")->isEnabled());
    EXPECT_TRUE(part("snow")->isEnabled());
    row->setLocked(true);
    EXPECT_TRUE(shown("sceneChooser"));
    EXPECT_TRUE(shown("cameraChooser"));
    EXPECT_FALSE(part("lookMenu")->isEnabled());
    // click() does nothing on a disabled button, so the item must keep Everyday.
    part<QPushButton>("snow")->click();
    EXPECT_EQ(item->scene(), Scene::everyday);

    // Done: still frozen once the run is over; Show in Folder is offered.
    item->setResult(QStringLiteral("/videos/ski day_color.mov"));
    // Unlocking alone would enable the choosers again, as it did above; here the result set just
    // before keeps them frozen.
    row->setLocked(false);
    settle();
    EXPECT_TRUE(shown("showInFinder"));
    EXPECT_TRUE(shown("cameraChooser"));
    EXPECT_FALSE(part("lookMenu")->isEnabled());
    part<QPushButton>("snow")->click();
    EXPECT_EQ(item->scene(), Scene::everyday);
    EXPECT_EQ(text("cameraSentence"), QStringLiteral("Filmed with Sony ILCE-7M4, in normal colours."));
}

TEST_F(Row, FailedItemShowsItsErrorInRedAndCanBeChangedAgain) {
    analysed(Look::normal, Scene::everyday);
    make(/*locked=*/true);
    item->setProgress(0.3);
    item->setFailed(true);
    item->setStatus(QStringLiteral("Could not do this one: read failed (error 2)"));
    settle();
    auto* outcome = part<QLabel>("outcome");
    EXPECT_EQ(outcome->text(), QStringLiteral("Could not do this one: read failed (error 2)"));
    EXPECT_EQ(outcome->palette().color(QPalette::WindowText), systemRed());
    // Guards the check above: it would prove little if the theme's red and its secondary text
    // colour were the same.
    EXPECT_NE(outcome->palette().color(QPalette::WindowText), secondaryText());
    EXPECT_FALSE(shown("saveLine"));  // no file will be saved

    // The row's title names the file: the error does not repeat its path.
    item->setStatus(QStringLiteral("Could not do this one: Could not open ") + item->url() +
                    QStringLiteral(": Invalid data found when processing input"));
    settle();
    EXPECT_EQ(outcome->text(),
              QStringLiteral("Could not do this one: Could not open this file: Invalid data found when processing input"));

    // Unlike an item with a result, a failed one becomes changeable again as soon as the lock is
    // gone.
    row->setLocked(false);  // the run is over
    EXPECT_TRUE(shown("cameraChange"));
    EXPECT_TRUE(shown("sceneChange"));

    item->setFailed(false);  // converted again: where it will go is back
    settle();
    EXPECT_TRUE(shown("saveLine"));
}

// What the finished movie left out is a secondary line under "Done", the
// file named as "this file"; nothing is shown before the result or without notes.
TEST_F(Row, AFinishedRowShowsWhatTheMovieLeftOut) {
    analysed(Look::normal, Scene::everyday);
    make();
    EXPECT_FALSE(shown("notes"));
    // The note holds the item's full path on purpose, so that the expected text below proves its
    // replacement by "this file".
    item->setNotes({QStringLiteral("The timecode of ") + item->url() +
                    QStringLiteral(" was left out: its description is incomplete.")});
    settle();
    EXPECT_FALSE(shown("notes"));  // not done yet
    item->setResult(QStringLiteral("/videos/ski day_color.mov"));
    settle();
    EXPECT_TRUE(shown("notes"));
    EXPECT_EQ(text("notes"), QStringLiteral("The timecode of this file was left out: its description is incomplete."));
    EXPECT_EQ(part<QLabel>("notes")->palette().color(QPalette::WindowText), secondaryText());

    // An empty list hides the line again even though the result is still set: it takes both a
    // result and notes to show it.
    item->setNotes({});
    settle();
    EXPECT_FALSE(shown("notes"));
}

TEST_F(Row, AFolderHintSaysWhichFolderTheFileIsIn) {
    make();
    EXPECT_FALSE(shown("folder"));
    // The row puts "In " before the hint and shows the rest as given; an empty hint hides the
    // line.
    row->setFolderHint(QStringLiteral("…/CARD_A/DCIM/100GOPRO"));
    EXPECT_TRUE(shown("folder"));
    EXPECT_EQ(text("folder"), QStringLiteral("In …/CARD_A/DCIM/100GOPRO"));
    row->setFolderHint({});
    EXPECT_FALSE(shown("folder"));
}

}  // namespace
}  // namespace kolvex::ui
