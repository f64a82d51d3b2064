// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers for the queue tests: files on disk and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <functional>

#include "queue/model.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kolvex::test {

inline void touch(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
}

// Runs the event loop until `done` holds or the time is up; returns `done()`.
inline bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// A few turns of the event loop, for checks that something did not happen.
inline void settle(int ms = 200) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

inline bool allAnalysed(const Model& model) {
    for (const ItemPtr& item : model.items())
        if (item->analysing()) return false;
    return true;
}

inline QStringList fileNames(const QList<ItemPtr>& items) {
    QStringList names;
    for (const ItemPtr& item : items) names << item->url().section(QLatin1Char('/'), -1);
    return names;
}

// Copies a fixture clip into `dir` under `name` and returns the new path.
inline QString copyClip(const QString& clip, const QDir& dir, const QString& name) {
    const QString to = dir.filePath(name);
    QFile::copy(qEnvironmentVariable("KOLVEX_CLIPS") + QLatin1Char('/') + clip, to);
    return to;
}

}  // namespace kolvex::test

#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/error.h"

namespace kolvex::test {

// A conversion that writes nothing: it records which files it was given, makes
// a series of progress reports, and fails or waits where a test asks it to.
struct FakeJobs {
    std::mutex mutex;
    std::condition_variable wake;
    QStringList calls;       // file names, in the order of the conversions
    QList<std::optional<std::string>> folders;  // the output folder each was given
    QSet<QString> failing;   // these throw the job's own "read failed" error
    QString holdOn;          // this one waits for release() after its reports
    bool holdAll = false;    // every one does
    int holding = 0;         // conversions waiting now
    bool released = false;
    int inFlight = 0, mostInFlight = 0;  // conversions under way: now, and the most at once
    int reports = 40;

    static double lastFraction(int reports) { return 0.25 * reports / (reports + 1); }

    Model::Converter converter() {
        return [this](const std::string& src, Look, Scene, const std::optional<std::string>& outDir,
                      const Model::Progress& progress) {
            const QString name = QString::fromStdString(src).section(QLatin1Char('/'), -1);
            {
                std::lock_guard lock(mutex);
                calls << name;
                folders << outDir;
                mostInFlight = std::max(mostInFlight, ++inFlight);
            }
            struct Leave {
                FakeJobs* jobs;
                ~Leave() {
                    std::lock_guard lock(jobs->mutex);
                    --jobs->inFlight;
                }
            } leave{this};
            for (int k = 1; k <= reports; ++k)
                progress(0.25 * k / (reports + 1), "Step 1 of 2 · Reading the light · " + std::to_string(k) + " %");
            {
                std::unique_lock lock(mutex);
                if (name == holdOn || holdAll) {
                    ++holding;
                    wake.wait(lock, [this] { return released; });
                    --holding;
                }
                if (failing.contains(name)) throw Error(ErrorKind::readFailed);
            }
            const std::string base = src.substr(0, src.rfind('.')) + "_color.mov";
            return outDir ? *outDir + base.substr(base.rfind('/')) : base;
        };
    }

    void release() {
        std::lock_guard lock(mutex);
        released = true;
        wake.notify_all();
    }
    bool isHolding() { return held() > 0; }
    int held() {
        std::lock_guard lock(mutex);
        return holding;
    }
    QStringList called() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

}  // namespace kolvex::test
