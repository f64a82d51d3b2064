// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

#include "queue/path_text.h"

namespace kolvex::ui {

// Owning a session bus name decides which launch keeps the window, and the same name and path then
// carry files between launches. The constructor exports Open() only after winning the name;
// without a bus, first_ simply stays true. handOver() sends paths as bytes, which Open() turns
// back into text and emits as opened().
const QString SingleInstance::service = QStringLiteral("io.github.kolvex.Color");
const QString SingleInstance::path = QStringLiteral("/io/github/kolvex/Color");

SingleInstance::SingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(std::move(bus)) {
    // Comes before both early returns, so a later launch has the type registered for handOver()
    // too.
    qDBusRegisterMetaType<QByteArrayList>();
    if (!bus_.isConnected()) return;
    if (!bus_.registerService(service)) {
        first_ = false;
        return;
    }
    bus_.registerObject(path, this, QDBusConnection::ExportAllSlots);
}

bool SingleInstance::handOver(const QStringList& paths) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Open"));
    QByteArrayList bytes;
    for (const QString& p : paths) bytes << pathBytes(p);
    call << QVariant::fromValue(bytes);
    // Bounded: a window that hangs is not waited for long.
    return bus_.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Open(const QByteArrayList& paths) {
    QStringList texts;
    for (const QByteArray& p : paths) texts << pathText(p);
    emit opened(texts);
}

}  // namespace kolvex::ui
