// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/scene.h"

#include <gtest/gtest.h>

namespace kolvex {
namespace {

TEST(Scene, RawValuesAndExplanations) {
    // Order and count are both pinned: swapping the scenes or adding a third breaks this
    // comparison.
    EXPECT_EQ(allScenes, (std::array{Scene::everyday, Scene::snow}));
    EXPECT_EQ(rawValue(Scene::everyday), "Everyday (any scene)");
    EXPECT_EQ(rawValue(Scene::snow), "Snow / ski");
    // The id is the display text itself, so rewording that text changes the id too.
    EXPECT_EQ(id(Scene::snow), rawValue(Scene::snow));
    EXPECT_EQ(explain(Scene::everyday),
              "Works for most clips: people, cities, nature, indoors. Keeps the mood of the light (a sunset stays warm).");
    EXPECT_EQ(explain(Scene::snow), "For clips with lots of snow. Makes the snow clean white instead of blue or grey.");
}

TEST(Scene, FromRawValueIsExactAndWhole) {
    for (Scene s : allScenes) EXPECT_EQ(sceneFromRawValue(rawValue(s)), s);
    // Near misses give nullopt: nothing is trimmed or case-folded, so "Snow / ski " fails on its
    // trailing space alone.
    for (const char* text : {"snow", "Snow/ski", "", "Snow / ski ", "everyday", "Everyday(any scene)"})
        EXPECT_EQ(sceneFromRawValue(text), std::nullopt) << text;
    // The two lookups don't overlap: "snow" is found here but rejected above, and "Snow / ski" the
    // reverse.
    EXPECT_EQ(sceneFromCaseName("snow"), Scene::snow);
    EXPECT_EQ(sceneFromCaseName("Snow / ski"), std::nullopt);
}

}  // namespace
}  // namespace kolvex
