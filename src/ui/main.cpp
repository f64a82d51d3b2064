// SPDX-License-Identifier: GPL-3.0-or-later
// kolvex-color: the window. Files named on the command line are queued when it
// first appears, or handed to the window already open.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/memory_budget.h"
#include "queue/path_text.h"
#include "queue/termination.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"
#include "ui/symbols.h"
#include "ui/theme.h"

namespace {

// Qt aborts when it cannot reach a display; say why in plain words instead.
bool haveDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool windowSystem = platform.isEmpty() || platform.startsWith("xcb") || platform.startsWith("wayland");
    if (!windowSystem) return true;  // offscreen, vnc and the like need no display
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

constexpr const char* usage =
    "Usage: kolvex-color [VIDEO|FOLDER …]\n"
    "Opens the Kolvex Color window with the given videos and folders on its list\n"
    "(.mp4, .mov, .m4v, .mts, .m2ts; folders and memory cards searched 8 folders\n"
    "deep, proxies and thumbnails left out). When the window is\n"
    "open already, they join its list instead.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "To convert videos without a window, use kolvex-color-cli.\n";

// --help and --version answer without a window; "--" ends the options, so a
// file may be called --help.
std::optional<int> answerOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kolvex-color %s\n", KOLVEX_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    kolvex::returnLargeBuffersToSystem();
    if (const std::optional<int> answered = answerOptions(argc, argv)) return *answered;
    if (!haveDisplay()) {
        std::fputs("kolvex-color: there is no display to open the window on.\n"
                   "To convert videos without a window, use kolvex-color-cli, for example:\n"
                   "  kolvex-color-cli VIDEO|FOLDER …\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    auto& termination = kolvex::TerminationSignals::install();
    QApplication::setApplicationName(QStringLiteral("Kolvex Color"));
    QApplication::setOrganizationName(QStringLiteral("Kolvex"));  // where the settings are kept
    QApplication::setDesktopFileName(QStringLiteral("kolvex-color"));
    QApplication::setWindowIcon(kolvex::ui::appIcon());

    // What Qt left of the command line (it takes out its own options), with each
    // argument's own bytes: QApplication::arguments() decodes them with the
    // locale and loses a name that is not UTF-8.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << kolvex::pathText(QByteArray(argv[i]));
    arguments.removeOne(QStringLiteral("--"));
    // A window is open already: it takes the files (named from this folder) and comes forward.
    kolvex::ui::SingleInstance instance(QDBusConnection::sessionBus());
    if (!instance.first()) {
        QStringList paths;
        for (const QString& argument : arguments.mid(1))
            if (const auto path = kolvex::absolutePathText(kolvex::pathBytes(argument))) paths << *path;
        if (instance.handOver(paths)) return 0;
    }

    kolvex::ui::Theme::instance();  // follows the desktop's light or dark setting from here on

    kolvex::ui::MainWindow window(arguments);
    window.content().model().setPreviews(true);  // the rows show them
    QObject::connect(&instance, &kolvex::ui::SingleInstance::opened, &window, [&window](const QStringList& paths) {
        window.content().open(paths);
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    // SIGINT, SIGTERM (as at logout) or SIGHUP: quit as if confirmed, so a conversion
    // under way stops and its unfinished file is removed; end with 128 + signo.
    int stoppedBy = 0;
    QObject::connect(&termination, &kolvex::TerminationSignals::received, &window,
                     [&](int signo) {
                         stoppedBy = signo;
                         window.setConfirmQuit([](QWidget*, const QString&) { return true; });
                         window.close();
                     });
    window.show();
    const int code = app.exec();
    return stoppedBy ? 128 + stoppedBy : code;
}
