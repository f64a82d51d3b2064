// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <sstream>

namespace kolvex::cli {

namespace {

constexpr std::size_t helpWidth = 80;    // columns of --help
constexpr std::size_t optionColumn = 26; // where option descriptions begin

// The line breaks are made by hand, as wrapped() serves the option descriptions alone; keep new
// lines within helpWidth.
const char* const description =
    "kolvex-color-cli turns camera footage into normally coloured video. It works\n"
    "out the camera, its picture profile (look) and the scene of each clip, then\n"
    "writes <name>_color.mov next to the source, or into --output-dir: by default\n"
    "10-bit HEVC (or the source's own ProRes flavour), else the --format chosen for\n"
    "what the file is for. Originals are never changed. Folders and memory cards\n"
    "are searched 8 folders deep for .mp4, .mov, .m4v, .mts and .m2ts files, the\n"
    "cameras' proxies and thumbnails left out. Progress goes to stderr; findings\n"
    "and results to stdout, ending with a tally of the files.\n";

// The exit status table repeats the value of usageError in options.h, so the two must change
// together.
const char* const footer =
    "Examples:\n"
    "  kolvex-color-cli ~/Videos/card\n"
    "      convert every clip in a folder, writing beside each one\n"
    "  kolvex-color-cli --analyse --json clip.mov\n"
    "      only print what was found, as one JSON object\n"
    "  kolvex-color-cli --look slog3 -o done --skip-existing card/*.mp4\n"
    "      a batch that is safe to run again: what is in done/ is left out\n"
    "  kolvex-color-cli -j 1 card\n"
    "      one clip after another, each with every CPU\n"
    "  kolvex-color-cli --format prores clip.mp4\n"
    "      a ProRes 422 HQ file with 24-bit PCM sound, for an editor\n"
    "\n"
    "Environment:\n"
    "  KOLVEX_THREADS      the number of CPUs to use, as --threads (default:\n"
    "                      Slurm's SLURM_CPUS_PER_TASK when set, else all the\n"
    "                      process may use)\n"
    "  KOLVEX_DEBUG        when present, print the gain plan's measurements\n"
    "                      (--verbose)\n"
    "  KOLVEX_MEMORY_BUDGET\n"
    "                      MiB the frames in flight may take (default: half of\n"
    "                      the memory available at start, or of the cgroup's\n"
    "                      limit)\n"
    "\n"
    "Exit status:\n"
    "  0        every file was converted, analysed or skipped\n"
    "  1        a file failed, or a path was missing or not a video\n"
    "  2        bad usage, or an output folder that cannot be written to\n"
    "  128 + N  stopped by signal N (SIGINT 130, SIGTERM 143); the unfinished\n"
    "           file is removed\n";

// Lower case without '-' and '_': "S-Log3", "slog3" and "SLOG3" are one name.
std::string folded(std::string_view name) {
    std::string f;
    // std::tolower is undefined for negative values, and a plain char may be negative for a byte
    // outside ASCII, hence the cast.
    for (char c : name)
        if (c != '-' && c != '_') f += char(std::tolower(static_cast<unsigned char>(c)));
    return f;
}

// Levenshtein distance: the edits that turn one name into the other.
std::size_t distance(const std::string& a, const std::string& b) {
    // One row stands in for the whole table: after round i, row[j] is the distance from the first
    // i characters of a to the first j of b. At the start i is 0, so reaching j characters takes j
    // insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous round's value at j - 1, which the line below is about to overwrite.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // row[j] still holds the previous round (drop a character of a), row[j - 1] already
            // this one (insert a character of b), and diagonal stands for a replacement, free when
            // the characters match. "slog" against "slog3" ends at 1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Output formats go by their names, as looks and scenes do.
std::string_view caseName(OutputFormat format) { return formatName(format); }

std::string formatsHelp() {
    std::string text = "What the new file is for:";
    for (OutputFormat f : allOutputFormats)
        text += fmt::format(" {}{}: {}, {};", formatName(f), f == OutputFormat::hevc ? " (the default)" : "",
                            formatTitle(f), formatPurpose(f));
    // Each format leaves a ';' behind it, and the last one becomes the full stop of the list. With
    // no formats the opening colon would be replaced instead.
    text.back() = '.';
    return text + " The editing formats carry 24-bit PCM sound";
}

template <typename T, std::size_t N>
std::string caseNames(const std::array<T, N>& cases) {
    std::string names;
    // The overload of caseName for T supplies the name, so this one template serves looks, scenes
    // and formats.
    for (T c : cases) names += (names.empty() ? "" : ", ") + std::string(caseName(c));
    return names;
}

// Turns a name given in any case, with or without '-' and '_', into the case
// name it stands for; refuses others with the nearest name (if one is near)
// and the list of all.
template <typename T, std::size_t N>
CLI::Validator caseNameValidator(const std::array<T, N>& cases, const char* what) {
    // The lambda outlives this call, so it holds its own copy of cases; what is copied as a
    // pointer, so pass a string literal. CLI11 takes an empty return as success and other text as
    // the error. The empty description keeps the validator from adding text to the value's name in
    // --help.
    return CLI::Validator(
        [cases, what](std::string& value) -> std::string {
            const std::string given = folded(value);
            for (T c : cases)
                if (folded(caseName(c)) == given) {
                    // Rewrites the argument in place, which takes effect because the options
                    // attach this with transform(); check() would discard the change. parseOptions
                    // relies on the exact spelling when it looks the name up.
                    value = caseName(c);
                    return {};
                }
            std::string hint;
            // Short names may be up to 2 edits off, longer ones up to a third of their length: 5
            // characters give a limit of 3, so distance 2 still counts; 12 give 5, so distance 4
            // does.
            std::size_t best = std::max<std::size_t>(2, given.size() / 3) + 1;  // nearer than this
            for (T c : cases)
                if (const std::size_t d = distance(given, folded(caseName(c))); d < best) {
                    // Lowering the limit means that later names must be strictly nearer, so the
                    // first of several equally near names is suggested.
                    best = d;
                    hint = fmt::format("; did you mean {}?", caseName(c));
                }
            return fmt::format("unknown {} \"{}\"{} (valid {}s: {})", what, value, hint, what, caseNames(cases));
        },
        "");
}

// Word-wraps `text` to `width` columns (counted in bytes: the texts are ASCII).
std::string wrapped(const std::string& text, std::size_t width) {
    // Reading word by word turns any run of spaces or line breaks in the text into one break
    // point.
    std::istringstream words(text);
    std::string result, line;
    for (std::string word; words >> word;) {
        // The 1 is the space before the word. A word longer than width is not split but gets a
        // line to itself, and the test for an empty line avoids a blank one ahead of it.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            result += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return result + line;
}

// CLI11's help with option descriptions wrapped to fit the help's width.
class Formatter : public CLI::Formatter {
public:
    Formatter() { column_width(optionColumn); }
    std::string make_option_desc(const CLI::Option* option) const override {
        // Leaves 80 - 26 = 54 columns. The constructor sets the column from the same constant, so
        // both move together.
        return wrapped(option->get_description(), helpWidth - optionColumn);
    }
    // The names and the value's name only: the descriptions say which
    // options go together ("With --list: …"), where CLI11's own "Needs:" and
    // "Excludes:" would run into them.
    std::string make_option_opts(const CLI::Option* option) const override {
        // Flags take no value and PATH has an empty type name, so nothing follows their names;
        // --look gets " NAME".
        return option->get_type_name().empty() || option->get_items_expected_max() == 0 ? std::string()
                                                                                       : " " + option->get_type_name();
    }
};

}  // namespace

// CLI11 keeps references to the local variables registered below and writes to them during
// parse(), so they must live until it returns. Names arrive as text and become enum values at the
// end, once every check has passed.
std::variant<Options, int> parseOptions(int argc, char** argv) {
    CLI::App app{description, "kolvex-color-cli"};
    app.formatter(std::make_shared<Formatter>());
    // Every usage error names the program first, as the program's other errors do.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return fmt::format("kolvex-color-cli: {}\nRun with --help for more information.\n", e.what());
    });
    app.footer(footer);
    Options options;
    // Left empty when the option is not given, which is how the end of the function tells whether
    // to keep the default.
    std::string look, scene, format;
    // Every option, in the order --help lists them.
    app.add_option("--look", look, "Camera look for every file instead of the detected one: " + caseNames(allLooks))
        ->type_name("NAME")
        ->transform(caseNameValidator(allLooks, "look"));
    app.add_option("--scene", scene, "Scene for every file instead of the guessed one: " + caseNames(allScenes))
        ->type_name("NAME")
        ->transform(caseNameValidator(allScenes, "scene"));
    app.add_option("--format", format, formatsHelp())
        ->type_name("NAME")
        ->transform(caseNameValidator(allOutputFormats, "format"));
    app.add_option("-o,--output-dir", options.outputDir, "Write every output into DIR (made if missing)")
        ->type_name("DIR");
    // The pointer is kept so that --overwrite can name this flag as its opposite; CLI11 applies an
    // exclusion in both directions, so declaring it once is enough.
    auto* skip = app.add_flag("--skip-existing", options.skipExisting,
                              "Leave out every source whose movie is already in the output folder (<name>_color.mov, "
                              "or _color_2.mov… when another source of the same name took that)");
    app.add_flag("--overwrite", options.overwrite,
                 "Replace the movie an earlier run made of the same source (<name>_color.mov), in one step once "
                 "the new one is complete, instead of writing <name>_color_2.mov")
        ->excludes(skip);
    auto* analyse = app.add_flag("--analyse,--analyze", options.analyseOnly, "Only print what was found about each file");
    auto* preview = app.add_flag("--preview", options.preview,
                 "Write <name>_preview.png beside each file (or into --output-dir): the picture as filmed and as "
                 "it will be corrected, side by side; convert nothing");
    auto* json = app.add_flag("--json", options.json,
                              "Print one JSON object per line for each file: \"path\", \"status\" (converted, "
                              "failed, skipped or analysed), the findings, \"format\", \"output\", \"notes\" (what "
                              "the new file left out, if anything) and \"error\"; a path that is missing or not a "
                              "video gets a failed line with its \"error\" too");
    app.add_flag("-q,--quiet", options.quiet, "Print only errors (and the --json lines)");
    app.add_flag("-v,--verbose", options.verbose, "Also print the measurements and plan of each conversion");
    app.add_flag("--sound", options.sound, "Play the desktop's completion sound at the end");
    // A given value must be above 0, which leaves 0 in Options free to mean that the option was
    // absent. The emptied description keeps the check's own label out of --help.
    app.add_option("--threads", options.threads,
                   "Use N CPUs (default: KOLVEX_THREADS, Slurm's SLURM_CPUS_PER_TASK, else all the process may use)")
        ->type_name("N")
        ->check(CLI::PositiveNumber.description(""));
    std::string jobs = "auto";
    app.add_option("-j,--jobs", jobs,
                   "Convert up to N clips at once (default auto: as many as the CPUs, the frame sizes and the "
                   "memory allow; 1: one after another)")
        ->type_name("N|auto")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (value == "auto") return {};
                // all_of is true for an empty string, hence the separate test. Digits alone rule
                // out signs and spaces, and four of them at most (9999) keep std::stoi from
                // overflowing.
                const bool number = !value.empty() && value.size() <= 4 &&
                                    std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
                // std::stoi runs only after the digit test has passed, so it cannot throw; "0" and
                // "000" are turned down here.
                return number && std::stoi(value) > 0 ? std::string()
                                                      : fmt::format("--jobs wants a positive number or auto, not \"{}\"", value);
            },
            ""));
    auto* list = app.add_flag("--list", options.list,
                              "Only print the files a run would convert, one absolute path per line");
    list->excludes(json)->excludes(analyse)->excludes(preview);
    preview->excludes(analyse);
    // The dependency runs one way: -0 without --list is a usage error, while --list alone is fine.
    app.add_flag("-0,--null", options.null, "With --list: end each path with a NUL character")->needs(list);
    app.set_version_flag("--version", std::string("kolvex-color-cli ") + KOLVEX_VERSION);
    // Being a vector, the target takes any number of paths, and required() makes a command line
    // without one a usage error.
    app.add_option("PATH", options.paths, "Video files or folders")->type_name("")->required();
    // Without this, a bare call would get the error about the missing PATH. The help goes to
    // stderr with the usage error code, unlike --help, which succeeds.
    if (argc <= 1) {  // nothing asked for: how to ask
        std::fputs(app.help().c_str(), stderr);
        return usageError;
    }
    try {
        app.parse(argc, argv);
        // Thrown inside the try block so that it is printed and returned like CLI11's own errors.
        // It comes after parse(), so --help and --version still win over the conflict.
        if (options.quiet && options.verbose) throw CLI::ValidationError("--quiet and --verbose exclude each other");
    } catch (const CLI::Success& e) {  // --help, --version
        // CLI::Success derives from CLI::ParseError, so this handler has to stand before the next
        // one. exit() prints the text and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Called for its printing, through the failure message set above; CLI11's own exit code is
        // dropped for usageError, the one the help documents.
        app.exit(e);
        return usageError;
    }
    options.jobs = jobs == "auto" ? 0 : std::stoi(jobs);
    // An absent option leaves the optional empty, so the detected look stays in force; the scene
    // works the same way.
    if (!look.empty()) options.look = lookFromCaseName(look);
    if (!scene.empty()) options.scene = sceneFromCaseName(scene);
    // The dereference relies on the validator, which lets through nothing but the names of
    // allOutputFormats. When --format is absent, the hevc default of Options stays.
    if (!format.empty()) options.format = *formatNamed(format);
    return options;
}

}  // namespace kolvex::cli
