// Waiting on the Qt event loop, always with a bound.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>

#include "queue/model.h"

namespace kolvex::test {

// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

inline bool allAnalysed(const Model& model) {
    for (const ItemPtr& item : model.items())
        if (item->analysing()) return false;
    return true;
}

}  // namespace kolvex::test
