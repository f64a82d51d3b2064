// SPDX-License-Identifier: GPL-3.0-or-later
// One window per desktop session. The first launch owns the program's name on
// the session bus; a later launch hands its files to that window (which adds
// them and comes to the front) and ends. Without a session bus every launch
// runs on its own.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace kolvex::ui {

class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.kolvex.Color")
public:
    static const QString service;  // the bus name (the application's id), also the interface's name
    static const QString path;     // the object that takes the files

    // Tries to own the name on `bus` (not queued, so exactly one launch wins).
    explicit SingleInstance(QDBusConnection bus, QObject* parent = nullptr);

    // This launch keeps its own window: it owns the name, or there is no bus.
    bool first() const { return first_; }

    // For a later launch: gives the paths to the first one's window. False
    // when that window did not answer; the caller then runs on its own.
    bool handOver(const QStringList& paths);

signals:
    // Files handed over by a later launch (absolute paths, possibly none).
    void opened(const QStringList& paths);

public slots:
    // Over the bus: adds the paths to the window's list and raises the window.
    // Each path goes as its own bytes (D-Bus text must be UTF-8, and a file's
    // name need not be).
    void Open(const QByteArrayList& paths);

private:
    QDBusConnection bus_;
    bool first_ = true;
};

}  // namespace kolvex::ui
