// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/scene.h"

#include "colour/table.h"

namespace kolvex {

namespace {

struct SceneRow {
    Scene value;
    std::string_view caseName;  // the command line's name
    std::string_view name;      // the display name, also the id
    std::string_view explain;   // what it is for, in a sentence or two
};

// One row per scene, in the order of allScenes.
constexpr std::array<SceneRow, 2> scenes = {{
    {Scene::everyday, "everyday", "Everyday (any scene)",
     "Works for most clips: people, cities, nature, indoors. Keeps the mood of the light (a sunset "
     "stays warm)."},
    {Scene::snow, "snow", "Snow / ski",
     "For clips with lots of snow. Makes the snow clean white instead of blue or grey."},
}};

static_assert(inOrder(scenes, allScenes));

}  // namespace

std::string_view rawValue(Scene scene) { return scenes[size_t(scene)].name; }
std::optional<Scene> sceneFromRawValue(std::string_view text) { return findRow(scenes, &SceneRow::name, text); }
std::string_view caseName(Scene scene) { return scenes[size_t(scene)].caseName; }
std::optional<Scene> sceneFromCaseName(std::string_view name) { return findRow(scenes, &SceneRow::caseName, name); }
std::string_view explain(Scene scene) { return scenes[size_t(scene)].explain; }

}  // namespace kolvex
