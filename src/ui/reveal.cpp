// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/reveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "queue/path_text.h"

namespace kolvex::ui {

// Turns the paths into fully encoded file URIs and offers them to the file manager in one D-Bus
// message. That route needs a connected session bus and a service that is running or can be
// activated. Otherwise, or when the message can't be sent, control falls through to
// QDesktopServices. There, files that share a folder cost one window: /a/x.mov and /a/y.mov open
// /a once. An empty list does nothing.
void showInFileManager(const QStringList& paths) {
    if (paths.isEmpty()) return;
    QStringList uris;
    for (const QString& path : paths) uris << fileUrl(path).toString(QUrl::FullyEncoded);

    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto* registry = bus.isConnected() ? bus.interface() : nullptr;
    // A file manager that is running, or that the bus can start on demand.
    const bool available = registry && (registry->isServiceRegistered(service).value() ||
                                        registry->activatableServiceNames().value().contains(service));
    if (available) {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/FileManager1"),
                                                           service, QStringLiteral("ShowItems"));
        call << uris << QString();
        // A true result means the message was queued, not that the file manager answered; no reply
        // is waited for.
        if (bus.send(call)) return;
    }
    QStringList folders;
    for (const QString& path : paths)
        if (const QString folder = QFileInfo(path).absolutePath(); !folders.contains(folder)) folders << folder;
    for (const QString& folder : folders) QDesktopServices::openUrl(fileUrl(folder));
}

}  // namespace kolvex::ui
