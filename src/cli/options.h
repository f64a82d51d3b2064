// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of kolvex-color-cli.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "analysis/scene.h"
#include "colour/look.h"
#include "job/output_settings.h"

namespace kolvex::cli {

struct Options {
    std::optional<Look> look;    // --look: replaces the detected look of every file
    std::optional<Scene> scene;  // --scene: replaces the guessed scene of every file
    bool analyseOnly = false;    // --analyse: print the findings, convert nothing
    bool preview = false;        // --preview: write <name>_preview.png (as filmed | corrected), convert nothing
    bool json = false;           // --json: one JSON object per line and file
    OutputFormat format = OutputFormat::hevc;  // --format: what the new files are made as
    std::string outputDir;       // -o, --output-dir: where every output goes (empty: beside its source)
    bool skipExisting = false;   // --skip-existing: leave out sources whose <name>_color.mov exists
    bool overwrite = false;      // --overwrite: replace an existing <name>_color.mov
    int threads = 0;             // --threads: CPUs to use (0: KOLVEX_THREADS or the default)
    bool quiet = false;          // -q, --quiet: errors only (and the JSON lines)
    bool verbose = false;        // -v, --verbose: also the job's measurements and plan
    bool sound = false;          // --sound: the completion sound at the end of the run
    bool list = false;           // --list: print the sources a run would convert, convert nothing
    bool null = false;           // -0, --null: --list ends each path with NUL instead of a newline
    std::vector<std::string> paths;
};

// Exit code for a command line that cannot be used.
inline constexpr int usageError = 2;

// The options, or the exit code to end with when the command line asked for
// help or the version (0) or could not be used (usageError); the text for the
// user has been printed then.
std::variant<Options, int> parseOptions(int argc, char** argv);

}  // namespace kolvex::cli
