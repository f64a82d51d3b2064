#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

namespace kolvex::cli {

namespace {

template <typename T, std::size_t N>
std::string caseNames(const std::array<T, N>& cases) {
    std::string names;
    for (T c : cases) names += (names.empty() ? "" : ", ") + std::string(caseName(c));
    return names;
}

// Accepts only the case names of `cases`, and names them all when it refuses.
template <typename T, std::size_t N>
CLI::Validator caseNameValidator(const std::array<T, N>& cases, const char* what) {
    return CLI::Validator(
        [cases, what](std::string& value) -> std::string {
            for (T c : cases)
                if (caseName(c) == value) return {};
            return fmt::format("unknown {} \"{}\"; valid {}s: {}", what, value, what, caseNames(cases));
        },
        "");
}

}  // namespace

std::variant<Options, int> parseOptions(int argc, char** argv) {
    CLI::App app{
        "Converts camera footage into normally coloured video: writes <name>_color.mov next to\n"
        "each source. Folders are searched one level deep for .mp4, .mov and .m4v files.",
        "kolvex-color-cli"};
    Options options;
    std::string look, scene;
    app.add_option("--look", look, "Camera look for every file instead of the detected one: " + caseNames(allLooks))
        ->type_name("NAME")
        ->check(caseNameValidator(allLooks, "look"));
    app.add_option("--scene", scene, "Scene for every file instead of the guessed one: " + caseNames(allScenes))
        ->type_name("NAME")
        ->check(caseNameValidator(allScenes, "scene"));
    app.add_flag("--analyse,--analyze", options.analyseOnly, "Only print what was found about each file");
    app.add_flag("--json", options.json, "Print one JSON object per line for each file");
    app.add_option("-o,--output-dir", options.outputDir, "Write every output into DIR (created if missing)")
        ->type_name("DIR");
    app.add_flag("--skip-existing", options.skipExisting,
                 "Leave out every source whose <name>_color.mov already exists in the output folder");
    app.set_version_flag("--version", std::string("kolvex-color-cli ") + KOLVEX_VERSION);
    app.add_option("PATH", options.paths, "Video files or folders")->type_name("")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return usageError;
    }
    if (!look.empty()) options.look = lookFromCaseName(look);
    if (!scene.empty()) options.scene = sceneFromCaseName(scene);
    return options;
}

}  // namespace kolvex::cli
