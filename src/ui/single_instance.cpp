// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace kolvex::ui {

const QString SingleInstance::service = QStringLiteral("io.github.kolvex.Color");
const QString SingleInstance::path = QStringLiteral("/io/github/kolvex/Color");

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    if (!bus_.isConnected()) return;
    if (!bus_.registerService(service)) {
        first_ = false;
        return;
    }
    bus_.registerObject(path, this, QDBusConnection::ExportAllSlots);
}

bool SingleInstance::handOver(const QStringList& paths) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Open"));
    call << paths;
    // Bounded: a window that hangs is not waited for long.
    return bus_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Open(const QStringList& paths) { emit opened(paths); }

}  // namespace kolvex::ui
