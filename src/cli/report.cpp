// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/report.h"

#include "queue/path_text.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace kolvex::cli {

namespace {

// failureText strips this only on an exact match at the start of the status; a status worded
// differently is passed on whole.
const QString failurePrefix = QStringLiteral("Could not do this one: ");

std::string str(std::string_view v) { return std::string(v); }

}  // namespace

QString displayPath(const QString& path) {
    // Outside the working directory the relative form can grow: from /a/b/c, /tmp/x.mp4 would be
    // ../../../tmp/x.mp4, so the absolute path is kept.
    const QString relative = QDir::current().relativeFilePath(path);
    return shownPath(relative.size() < path.size() ? relative : path);
}

nlohmann::ordered_json itemJson(const Item& item) {
    const ClipInfo& info = item.info();
    // An item without a guess is reported with the default SceneGuess, so the scene fields are
    // present in every object.
    const SceneGuess guess = item.guess().value_or(SceneGuess{});
    // In the status, skipped is tested before done, since an item can be both; the notes below
    // rely on the same distinction.
    nlohmann::ordered_json j = {
        {"path", shownPath(item.url()).toStdString()},
        {"status", item.skipped() ? "skipped" : item.done() ? "converted" : item.failed() ? "failed" : "analysed"},
        {"camera", info.camera},
        {"look", str(caseName(info.detected))},
        {"detail", info.detail},
        {"hdr", info.hdr},
        {"scene", str(caseName(guess.scene))},
        {"snowShare", std::round(guess.snowShare * 1000) / 1000},
        {"reason", guess.reason()},
    };
    j["format"] = str(formatName(item.format()));
    if (item.result()) j["output"] = shownPath(*item.result()).toStdString();
    // A converted item gets the array even when it has no notes, so a reader can tell "nothing
    // left out" from "not converted".
    if (item.done() && !item.skipped()) {
        std::vector<std::string> notes;
        for (const QString& note : item.notes()) notes.push_back(note.toStdString());
        j["notes"] = notes;
    }
    if (item.failed()) j["error"] = failureText(item);
    return j;
}

std::string failureText(const Item& item) {
    QString error = item.status();
    if (error.startsWith(failurePrefix)) error.remove(0, failurePrefix.size());
    return error.toStdString();
}

QString shown(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // This category covers U+0000 to U+001F and U+007F to U+009F, so two hex digits are enough
        // below: ESC becomes \x1b.
        if (c.category() != QChar::Other_Control) {
            out += c;
            continue;
        }
        switch (c.unicode()) {
            case '\n': out += QStringLiteral("\\n"); break;
            case '\r': out += QStringLiteral("\\r"); break;
            case '\t': out += QStringLiteral("\\t"); break;
            default: out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0')); break;
        }
    }
    return out;
}

// Going through QString means whole characters are tested, not bytes; a C1 code, two bytes in
// UTF-8, is recognised and other multi-byte characters stay intact.
std::string shown(const std::string& text) { return shown(QString::fromStdString(text)).toStdString(); }

std::string findingsText(const Item& item, const Options& options) {
    const ClipInfo& info = item.info();
    const SceneGuess guess = item.guess().value_or(SceneGuess{});
    std::string text = fmt::format("{}\n  camera: {}\n  look:   {}{}\n  scene:  {}. {}\n",
                                   shown(displayPath(item.url())).toStdString(), shown(info.camera),
                                   rawValue(info.detected), info.detail.empty() ? "" : " (" + shown(info.detail) + ")",
                                   rawValue(guess.scene), guess.reason());
    // One replaced value is enough to print the line, which then names both the look and the scene
    // in effect.
    if (options.look || options.scene)
        text += fmt::format("  using:  {}, {}\n", rawValue(item.look()), rawValue(item.scene()));
    return text;
}

}  // namespace kolvex::cli
