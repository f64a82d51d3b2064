// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/row_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <unistd.h>

#include "analysis/clip_info.h"
#include "queue/path_text.h"

namespace kolvex::ui {

namespace {

// Turns an item's state into the words its row shows. Nothing is kept between calls, so a changed
// look, scene or result appears the next time the text is asked for. The camera and scene
// sentences compare the current value with the detected one to tell a user's choice from a guess.
// Paths are split and compared as held, and go through shownPath() only once they become display
// text.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString sceneName(Scene scene) {
    return scene == Scene::snow ? QStringLiteral("Snow / ski") : QStringLiteral("Everyday");
}

// `text` with the item's path said as "this file": the row's title names it.
QString aboutThisFile(QString text, const Item& item) { return text.replace(item.url(), QStringLiteral("this file")); }

}  // namespace

// A path without a slash comes back whole; one that ends in a slash gives an empty name.
QString fileName(const QString& path) { return path.section(QLatin1Char('/'), -1); }

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

QString displayFolder(const QString& folder) {
    const QString home = QDir::homePath();
    // The slash after the home path keeps sibling folders out: with home /home/u, /home/u/Videos
    // becomes ~/Videos but /home/u2 stays as it is. A home of "/" is left out, or the root folder
    // itself would be shown as "~".
    if (home != QLatin1String("/") && (folder == home || folder.startsWith(home + QLatin1Char('/'))))
        return shownPath(QLatin1Char('~') + folder.mid(home.size()));
    return shownPath(folder);
}

// Adding a file to a folder takes both write and search permission on it, hence the two flags. The
// answer holds only for the moment of asking, and a folder that does not exist gives false.
bool canWriteIn(const QString& folder) { return ::access(pathBytes(folder).constData(), W_OK | X_OK) == 0; }

QString cameraSentence(const Item& item) {
    const ClipInfo& info = item.info();
    const Look look = item.look();
    // Tested first, so a chosen look is reported even when the camera is unknown. Choosing the
    // detected look again reads as detected.
    if (look != info.detected) return QStringLiteral("You chose: filmed in ") + qstr(phrase(look)) + QStringLiteral(".");

    const bool known = info.camera != unknownCamera;
    const QString cam = qstr(info.camera);
    // HDR comes before the unknown-camera case because its sentence still works without a camera
    // name.
    if (isHDR(look))
        return QStringLiteral("Filmed with ") + (known ? cam : QStringLiteral("a phone")) +
               QStringLiteral(" in HDR. It will be turned into normal colours.");
    if (!known) return QStringLiteral("We couldn't tell which camera filmed this. It will be treated as normal video.");
    if (isLog(look))
        return QStringLiteral("Filmed with ") + cam + QStringLiteral(" in ") + qstr(phrase(look)) +
               QStringLiteral(". It will be turned into normal colours.");
    return QStringLiteral("Filmed with ") + cam + QStringLiteral(", in normal colours.");
}

QString sceneSentence(const Item& item) {
    const auto& guess = item.guess();
    if (!guess) return QStringLiteral("Looking at the video…");
    const QString name = sceneName(item.scene());
    // Compared by value: a user who picks the scene that was guessed still sees the guess's
    // reason.
    if (item.scene() == guess->scene) return qstr(guess->reason()) + QStringLiteral(" Using ") + name + QStringLiteral(".");
    return QStringLiteral("You chose: ") + name + QStringLiteral(".");
}

QString outName(const Item& item) {
    if (item.result()) return shownPath(fileName(*item.result()));
    // For example, clip.01.mp4 gives clip.01_color.mov and .hidden gives .hidden_color.mov. A name
    // without a dot is kept whole, since the search then gives -1.
    QString name = fileName(item.url());
    // Only the last extension goes; a leading dot starts a name, not an extension.
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot > 0) name.truncate(dot);
    return shownPath(name + QStringLiteral("_color.mov"));
}

QString formatText(const Item& item) {
    const OutputFormat f = item.format();
    if (item.info().prores && (f == OutputFormat::hevc || f == OutputFormat::prores)) return QStringLiteral("ProRes");
    return qstr(formatTitle(f));
}

std::vector<Look> menuLooks(const Item& item) {
    std::vector<Look> looks;
    // The detected look is let in even when it doesn't ship, so the menu can still show what the
    // clip was found to be.
    for (Look look : allLooks)
        if (ships(look) || look == item.info().detected) looks.push_back(look);
    return looks;
}

QString statusText(const Item& item) { return item.failed() ? aboutThisFile(item.status(), item) : item.status(); }

QString noteText(const Item& item) { return aboutThisFile(item.notes().join(QLatin1Char('\n')), item); }

QStringList telltaleFolders(const QStringList& paths) {
    // One entry for each path, empty from the start; the entries stay in step with `paths` by
    // index, so the hash's own order doesn't matter.
    QStringList hints(paths.size());
    QHash<QString, QList<qsizetype>> byName;
    for (qsizetype i = 0; i < paths.size(); ++i) byName[fileName(paths[i])].append(i);
    for (const QList<qsizetype>& group : std::as_const(byName)) {
        if (group.size() < 2) continue;
        std::vector<QStringList> parts;
        qsizetype deepest = 0;
        for (qsizetype i : group) {
            parts.push_back(folderOf(paths[i]).split(QLatin1Char('/'), Qt::SkipEmptyParts));
            deepest = std::max(deepest, parts.back().size());
        }
        // The fewest last names at which the folders all differ; a folder with
        // no more names than that is shown whole.
        auto tail = [&](std::size_t m, qsizetype k) {
            const QStringList& p = parts[m];
            // Clamped at zero, so a folder with fewer than k names gives all of them.
            return p.mid(std::max<qsizetype>(0, p.size() - k)).join(QLatin1Char('/'));
        };
        // For /a/A/DCIM/100 and /a/B/DCIM/100, the tails at k = 1 and k = 2 are equal. At k = 3
        // they are A/DCIM/100 and B/DCIM/100, so the search stops and both get "…/" in front.
        qsizetype k = 1;
        // Bounded by the deepest folder: when the same folder occurs twice in a group, its tails
        // never differ, k ends at `deepest` and every folder in the group is shown whole.
        for (; k < deepest; ++k) {
            QSet<QString> seen;
            for (std::size_t m = 0; m < parts.size(); ++m) seen.insert(tail(m, k));
            if (seen.size() == qsizetype(parts.size())) break;
        }
        for (std::size_t m = 0; m < parts.size(); ++m) {
            const qsizetype i = group[qsizetype(m)];
            hints[i] = k >= parts[m].size() ? displayFolder(folderOf(paths[i])) : shownPath(QStringLiteral("…/") + tail(m, k));
        }
    }
    return hints;
}

// Zero takes the word for many, as in "0 files".
QString plural(int n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

}  // namespace kolvex::ui
