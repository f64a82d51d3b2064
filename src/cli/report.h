// SPDX-License-Identifier: GPL-3.0-or-later
// What kolvex-color-cli prints about each file: its findings, as text or as
// JSON, and its progress line.
#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <string>

#include "cli/options.h"
#include "queue/item.h"

namespace kolvex::cli {

// A path as the user would type it from here (relative to the working
// directory when that is shorter).
QString displayPath(const QString& path);

// path, status ("converted", "skipped", "failed" or "analysed"), camera, look, detail,
// hdr, scene, snowShare (3 decimals) and reason (the findings of the analysis,
// case names for look and scene), format (the output's, by name); "output" once the item is done, "notes" (what
// the movie left out of the source, a sentence each, often none) once it is converted, "error" (the job's
// description) once its conversion failed.
nlohmann::ordered_json itemJson(const Item& item);


// Why the item's conversion failed: the job's description.
std::string failureText(const Item& item);

// Text from a file as it may go to a terminal: control characters (ESC, BEL,
// newline, C1 codes, …) shown as escapes, \n, \r, \t or \xNN.
QString shown(const QString& text);
std::string shown(const std::string& text);

// A few indented lines: the camera, the look and the scene with its reason,
// and what will be used instead when the options replace them.
std::string findingsText(const Item& item, const Options& options);

}  // namespace kolvex::cli
