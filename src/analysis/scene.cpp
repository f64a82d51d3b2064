#include "analysis/scene.h"

namespace kolvex {

std::string_view rawValue(Scene scene) {
    switch (scene) {
        case Scene::everyday: return "Everyday (any scene)";
        case Scene::snow: return "Snow / ski";
    }
    return {};
}

std::optional<Scene> sceneFromRawValue(std::string_view text) {
    for (Scene s : allScenes)
        if (rawValue(s) == text) return s;
    return std::nullopt;
}

std::string_view caseName(Scene scene) {
    switch (scene) {
        case Scene::everyday: return "everyday";
        case Scene::snow: return "snow";
    }
    return {};
}

std::optional<Scene> sceneFromCaseName(std::string_view name) {
    for (Scene s : allScenes)
        if (caseName(s) == name) return s;
    return std::nullopt;
}

std::string_view explain(Scene scene) {
    switch (scene) {
        case Scene::everyday:
            return "Works for most clips: people, cities, nature, indoors. Keeps the mood of the "
                   "light (a sunset stays warm).";
        case Scene::snow:
            return "For clips with lots of snow. Makes the snow clean white instead of blue or grey.";
    }
    return {};
}

}  // namespace kolvex
