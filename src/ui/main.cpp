// kolvex-color: the window. Files named on the command line are queued when it
// first appears.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "queue/termination.h"
#include "ui/main_window.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (!haveDisplay()) {
        std::fputs("kolvex-color: there is no display to open the window on.\n"
                   "To convert videos without a window, use kolvex-color-cli, for example:\n"
                   "  kolvex-color-cli VIDEO|FOLDER …\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kolvex Color"));
    QApplication::setDesktopFileName(QStringLiteral("kolvex-color"));
    QApplication::setWindowIcon(kolvex::ui::appIcon());
    kolvex::ui::Theme::instance();  // follows the desktop's light or dark setting from here on

    kolvex::ui::MainWindow window(QApplication::arguments());
    // SIGINT or SIGTERM (as at logout): quit as if confirmed, so a conversion
    // under way stops and its unfinished file is removed; end with 128 + signo.
    int stoppedBy = 0;
    QObject::connect(&kolvex::TerminationSignals::install(), &kolvex::TerminationSignals::received, &window,
                     [&](int signo) {
                         stoppedBy = signo;
                         window.setConfirmQuit([](QWidget*) { return true; });
                         window.close();
                     });
    window.show();
    const int code = app.exec();
    return stoppedBy ? 128 + stoppedBy : code;
}
