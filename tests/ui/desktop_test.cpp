// SPDX-License-Identifier: GPL-3.0-or-later
// What the window asks of the desktop over D-Bus: the light or dark setting of
// the portal and the file manager's reveal, on a session bus of the test's own
// (run with dbus-run-session) where this process plays the desktop.
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QUrl>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QPalette>

#include "queue/path_text.h"
#include "queue/support.h"
#include "ui/reveal.h"
#include "ui/theme.h"

namespace kolvex::ui {
namespace {

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 1;

public slots:
    // As older portals answer: the value wrapped in two variants.
    QDBusVariant Read(const QString& ns, const QString& key) {
        if (ns != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) return {};
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }

signals:
    void SettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);
};

// What QDesktopServices was asked to open.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId);
        shown << uris;
    }
};

bool paletteIsDark() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

TEST(Portal, TheDesktopsColourSchemeAndItsChangesSetTheAppearance) {
    // The portal on a connection of its own, as another process would be.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
    FakePortal portal;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                   QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
    ASSERT_FALSE(paletteIsDark());

    Theme& theme = Theme::instance();  // first use: asks the portal
    int changes = 0;
    QObject::connect(&theme, &Theme::changed, [&] { ++changes; });
    ASSERT_TRUE(test::waitFor([&] { return theme.portalScheme() == 1u; }, 10000));
    EXPECT_EQ(theme.appearance(), Appearance::dark);
    EXPECT_EQ(accent(), accent(Appearance::dark));
    EXPECT_TRUE(paletteIsDark());  // the window turns dark with the desktop
    EXPECT_GE(changes, 1);

    auto announce = [&](const char* key, uint value) {
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QLatin1String(key),
                                   QDBusVariant(value));
    };
    announce("color-scheme", 2);
    ASSERT_TRUE(test::waitFor([&] { return theme.portalScheme() == 2u; }, 10000));
    EXPECT_EQ(theme.appearance(), Appearance::light);
    EXPECT_EQ(accent(), accent(Appearance::light));
    EXPECT_FALSE(paletteIsDark());

    announce("accent-color", 1);  // another setting: no change
    announce("color-scheme", 1);
    ASSERT_TRUE(test::waitFor([&] { return theme.portalScheme() == 1u; }, 10000));
    EXPECT_EQ(theme.appearance(), Appearance::dark);

    announce("color-scheme", 0);  // no preference: the palette decides, and it is ours no more
    ASSERT_TRUE(test::waitFor([&] { return theme.portalScheme() == 0u; }, 10000));
    EXPECT_FALSE(paletteIsDark());
    EXPECT_EQ(theme.appearance(), Appearance::light);
}

// Without a file manager on the bus, every result's folder is opened, each once.
TEST(FileManager, WithoutOneEachFolderIsOpened) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "a file manager is registered on this bus";
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    showInFileManager({QStringLiteral("/videos/a_color.mov"), QStringLiteral("/trip/b_color.mov"),
                       QStringLiteral("/videos/c_color.mov")});
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("file:///videos")), QUrl(QStringLiteral("file:///trip"))}));
}

TEST(FileManager, ShowsAndSelectsTheGivenFiles) {
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("files"));
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
    FakeFileManager files;
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &files,
                                   QDBusConnection::ExportAllSlots));

    // A name that is not UTF-8 goes by its own byte, not by U+FFFD.
    showInFileManager({QStringLiteral("/videos/ski day_color.mov"), QStringLiteral("/videos/été_color.mov"),
                       pathText(QByteArray("/videos/caf\xe9_color.mov"))});
    ASSERT_TRUE(test::waitFor([&] { return !files.shown.isEmpty(); }, 10000));
    EXPECT_EQ(files.shown, (QList<QStringList>{{QStringLiteral("file:///videos/ski%20day_color.mov"),
                                                 QStringLiteral("file:///videos/%C3%A9t%C3%A9_color.mov"),
                                                 QStringLiteral("file:///videos/caf%E9_color.mov")}}));
}

}  // namespace
}  // namespace kolvex::ui

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "desktop_test.moc"
