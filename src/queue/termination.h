// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT, SIGTERM and SIGHUP delivered as a Qt signal on the main thread, so
// that a program can stop its conversion cleanly (its unfinished file
// removed) instead of dying mid-write. The handler only writes the signal's
// number into a pipe; the event loop reads it. SIGPIPE is ignored: a reader
// of the output that went away is no reason to lose a conversion.
//
// Whatever blocks the normal shutdown (a file system that stopped
// answering, a worker stuck in a read), the process ends within a second of
// the first signal, and at once at a second one: the unfinished files are
// removed and the exit code is 128 + the signal's number.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace kolvex {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers once (needs a QCoreApplication) and returns the one instance.
    static TerminationSignals& install();

signals:
    void received(int signo);

private:
    TerminationSignals();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace kolvex
