// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QObject>
#include <functional>

#include "queue/item.h"

namespace kolvex {
namespace {

// Checks what a queue item shows to the outside: the values it starts with, the signal each setter
// gives, and the state worked out from its fields. The first test reads a fresh item. The other
// two are table driven: a row holds an assignment and what must be read before and after it. Both
// connect a lambda to Item::changed that samples the item while the signal is being given, so the
// sample tells whether the signal came ahead of the store.
TEST(Item, StartsWaitingForItsAnalysis) {
    Item item(QStringLiteral("/videos/clip.mp4"));
    EXPECT_EQ(item.url(), QStringLiteral("/videos/clip.mp4"));
    EXPECT_FALSE(item.id().isNull());
    // A second item made from the same path gets another id, so an id tells items apart even when
    // their paths are equal.
    EXPECT_NE(item.id(), Item(item.url()).id());
    EXPECT_EQ(item.info(), ClipInfo{});
    EXPECT_EQ(item.info().camera, "unknown camera");
    EXPECT_EQ(item.look(), Look::normal);
    EXPECT_FALSE(item.guess().has_value());
    EXPECT_EQ(item.scene(), Scene::everyday);
    EXPECT_EQ(item.progress(), 0.0);
    EXPECT_EQ(item.status(), QStringLiteral("Waiting for Start"));
    EXPECT_FALSE(item.result().has_value());
    EXPECT_FALSE(item.failed());
    EXPECT_TRUE(item.analysing());
    EXPECT_FALSE(item.waiting());
    EXPECT_FALSE(item.done());
}

// Every setter signals before it stores: a subscriber reading the field inside
// the signal sees the old value, afterwards the new one. An equal value signals too.
TEST(Item, SignalsEachAssignmentBeforeStoring) {
    struct Field {
        const char* name;
        std::function<void(Item&)> assign;
        // Reads the field as text, so one loop can compare fields of different types; an optional
        // without a value reads as "none".
        std::function<QString(const Item&)> read;
        QString before, after;
    };
    // The "info" row captures this by reference, so it has to outlive the table.
    const ClipInfo sony{"Sony ILME-FX3", Look::slog3cine, "s-log3-cine", false};
    const std::vector<Field> fields = {
        {"info", [&](Item& i) { i.setInfo(sony); },
         [](const Item& i) { return QString::fromStdString(i.info().camera); }, "unknown camera", "Sony ILME-FX3"},
        {"look", [](Item& i) { i.setLook(Look::slog2); },
         [](const Item& i) { return QString::fromUtf8(caseName(i.look()).data()); }, "normal", "slog2"},
        {"guess", [](Item& i) { i.setGuess(SceneGuess{Scene::snow, 0.5}); },
         [](const Item& i) { return i.guess() ? QString::number(i.guess()->snowShare) : QString("none"); }, "none",
         "0.5"},
        {"scene", [](Item& i) { i.setScene(Scene::snow); },
         [](const Item& i) { return QString::fromUtf8(caseName(i.scene()).data()); }, "everyday", "snow"},
        {"progress", [](Item& i) { i.setProgress(0.25); },
         [](const Item& i) { return QString::number(i.progress()); }, "0", "0.25"},
        {"status", [](Item& i) { i.setStatus("Step 1 of 2 · Reading the light"); },
         [](const Item& i) { return i.status(); }, "Waiting for Start", "Step 1 of 2 · Reading the light"},
        {"result", [](Item& i) { i.setResult(QString("/videos/clip_color.mov")); },
         [](const Item& i) { return i.result().value_or("none"); }, "none", "/videos/clip_color.mov"},
        {"failed", [](Item& i) { i.setFailed(true); },
         [](const Item& i) { return QString(i.failed() ? "true" : "false"); }, "false", "true"},
    };
    for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        // A new item for each row: "before" is the starting value, whatever the other rows
        // assigned.
        Item item(QStringLiteral("/videos/clip.mp4"));
        QStringList seen;
        QObject::connect(&item, &Item::changed, [&] { seen << field.read(item); });
        field.assign(item);
        EXPECT_EQ(seen, QStringList{field.before});
        EXPECT_EQ(field.read(item), field.after);
        // For "progress" the samples are now "0" and "0.25": the second signal already sees what
        // the first assignment stored.
        field.assign(item);  // the same value again still signals
        EXPECT_EQ(seen, (QStringList{field.before, field.after}));
    }
}

// The state follows the guess and the result, both ways; inside changed() it
// is still the old one, as every other field.
TEST(Item, StateFollowsTheGuessAndTheResult) {
    using State = Item::State;
    struct Step {
        const char* name;
        std::function<void(Item&)> assign;
        State before, after;
    };
    // The rows form a chain on one item, so each "before" is the "after" of the row above and
    // their order matters. The last row gives a result to an item without a guess: the result
    // alone makes it done.
    const Step steps[] = {
        {"analysed", [](Item& i) { i.setGuess(SceneGuess{}); }, State::analysing, State::waiting},
        {"converted", [](Item& i) { i.setResult(QString("/videos/clip_color.mov")); }, State::waiting, State::done},
        {"result dropped", [](Item& i) { i.setResult(std::nullopt); }, State::done, State::waiting},
        {"guess dropped", [](Item& i) { i.setGuess(std::nullopt); }, State::waiting, State::analysing},
        {"done before analysed", [](Item& i) { i.setResult(QString("/videos/clip_color.mov")); }, State::analysing,
         State::done},
    };
    Item item(QStringLiteral("/videos/clip.mp4"));
    std::vector<State> seen;
    QObject::connect(&item, &Item::changed, [&] { seen.push_back(item.state()); });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Emptied for each step, so the comparison below also proves that one assignment gives
        // exactly one signal.
        seen.clear();
        step.assign(item);
        EXPECT_EQ(seen, std::vector<State>{step.before});
        EXPECT_EQ(item.state(), step.after);
        // Exactly one of the three questions is true in each state. After "converted" the guess is
        // still there, yet waiting() is false, because the result outweighs it.
        EXPECT_EQ(item.analysing(), step.after == State::analysing);
        EXPECT_EQ(item.waiting(), step.after == State::waiting);
        EXPECT_EQ(item.done(), step.after == State::done);
    }
}

}  // namespace
}  // namespace kolvex
