// SPDX-License-Identifier: GPL-3.0-or-later
// What kind of picture a clip shows, which decides how a conversion balances it.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kolvex {

enum class Scene { everyday, snow };

inline constexpr std::array<Scene, 2> allScenes = {Scene::everyday, Scene::snow};

std::string_view rawValue(Scene scene);   // "Everyday (any scene)", "Snow / ski"
inline std::string_view id(Scene scene) { return rawValue(scene); }
std::optional<Scene> sceneFromRawValue(std::string_view text);  // exact, case-sensitive
std::string_view caseName(Scene scene);   // "everyday", "snow"
std::optional<Scene> sceneFromCaseName(std::string_view name);
std::string_view explain(Scene scene);

}  // namespace kolvex
