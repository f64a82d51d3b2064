// SIGINT and SIGTERM delivered as a Qt signal on the main thread, so that a
// program can stop its conversion cleanly (its unfinished file removed)
// instead of dying mid-write. The handler only writes the signal's number into
// a pipe; the event loop reads it.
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
