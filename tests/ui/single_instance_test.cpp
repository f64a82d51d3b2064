// SPDX-License-Identifier: GPL-3.0-or-later
// One window per session: a second launch of the program hands its files to
// the first over a session bus of the test's own, and without a bus every
// launch runs on its own.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <thread>

#include "byte_names.h"
#include "queue/support.h"
#include "ui/content_view.h"
#include "ui/main_window.h"
#include "ui/single_instance.h"

namespace kolvex::ui {
namespace {

using test::waitFor;

// A session bus for one test: dbus-daemon started here, stopped by its PID.
struct PrivateBus {
    QString address;
    qint64 pid = 0;

    PrivateBus() {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--print-address"),
                                                     QStringLiteral("--fork"), QStringLiteral("--print-pid")});
        if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0) return;
        const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2) return;
        address = lines[0].trimmed();
        pid = lines[1].trimmed().toLongLong();
    }
    ~PrivateBus() {
        if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    }
};

// The program as a desktop starts it, on the given bus, with its settings
// kept in a folder of the test's own.
struct Launch {
    QProcess process;
    Launch(const QString& busAddress, const QString& config, const QStringList& arguments, const QString& cwd = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.remove(QStringLiteral("KOLVEX_AUTOSTART"));
        process.setProcessEnvironment(env);
        if (!cwd.isEmpty()) process.setWorkingDirectory(cwd);
        process.start(QStringLiteral(KOLVEX_APP), arguments);
    }
    ~Launch() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000)) process.kill();
        }
    }
};

TEST(SingleInstance, ASecondLaunchHandsItsFilesToTheWindowAndEnds) {
    PrivateBus bus;
    ASSERT_GT(bus.pid, 0) << "dbus-daemon did not start";
    test::ByteNamedDir tmp;
    const QDir dir(tmp.path());
    const QString clip = test::copyClip(QStringLiteral("h264_aac.mp4"), dir, QStringLiteral("from file manager.mp4"));

    // This process is the first launch: it owns the name and has the window.
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("single-instance"));
    ASSERT_TRUE(connection.isConnected());
    MainWindow window({QStringLiteral("kolvex-color")});
    SingleInstance first(connection);
    ASSERT_TRUE(first.first());
    int raised = 0;
    QObject::connect(&first, &SingleInstance::opened, &window, [&](const QStringList& paths) {
        window.content().open(paths);
        window.show();
        ++raised;
    });

    // Relative to the second launch's own folder, as "Open with" passes them.
    Launch second(bus.address, tmp.filePath(QStringLiteral("config")),
                  {QStringLiteral("from file manager.mp4"), QStringLiteral("gone.mp4")}, tmp.path());
    ASSERT_TRUE(waitFor([&] { return second.process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(window.content().model().items().size(), 1);  // the missing one left out
    EXPECT_EQ(window.content().model().items()[0]->url(), clip);
    ASSERT_TRUE(waitFor([&] { return test::allAnalysed(window.content().model()); }));

    // A name that is not UTF-8 is handed over by its bytes (D-Bus text could not carry it).
    const QString latin1 = test::copyClipAs(QStringLiteral("h264_aac.mp4"), dir, test::latin1Name);
    // As a later launch would, from a thread of its own: the call blocks until this one answers.
    std::atomic<int> handed = -1;
    std::thread later([&] {
        SingleInstance launch(QDBusConnection::connectToBus(bus.address, QStringLiteral("later-launch")));
        handed = launch.first() ? 2 : int(launch.handOver({latin1}));
    });
    ASSERT_TRUE(waitFor([&] { return handed != -1; }, 20000));
    later.join();
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(raised, 2);
    ASSERT_EQ(window.content().model().items().size(), 2);
    EXPECT_EQ(pathBytes(window.content().model().items()[1]->url()), test::bytesIn(dir, test::latin1Name));
    ASSERT_TRUE(waitFor([&] { return test::allAnalysed(window.content().model()); }));

    // A launch with nothing to open only raises the window.
    Launch third(bus.address, tmp.filePath(QStringLiteral("config")), {});
    ASSERT_TRUE(waitFor([&] { return third.process.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(third.process.exitCode(), 0);
    EXPECT_EQ(raised, 3);
    EXPECT_EQ(window.content().model().items().size(), 2);
}

TEST(SingleInstance, TheProgramOwnsItsNameAndWithoutABusEachLaunchRunsAlone) {
    QTemporaryDir tmp;
    const QString config = tmp.filePath(QStringLiteral("config"));
    {
        PrivateBus bus;
        ASSERT_GT(bus.pid, 0) << "dbus-daemon did not start";
        QDBusConnection connection = QDBusConnection::connectToBus(bus.address, QStringLiteral("owner-check"));
        ASSERT_TRUE(connection.isConnected());
        Launch first(bus.address, config, {});
        EXPECT_TRUE(waitFor([&] { return connection.interface()->isServiceRegistered(SingleInstance::service).value(); },
                            20000));
        EXPECT_EQ(first.process.state(), QProcess::Running);
        QDBusConnection::disconnectFromBus(QStringLiteral("owner-check"));
    }
    const QString noBus = QStringLiteral("unix:path=") + tmp.filePath(QStringLiteral("no-bus"));
    Launch one(noBus, config, {}), two(noBus, config, {});
    ASSERT_TRUE(one.process.waitForStarted(10000));
    ASSERT_TRUE(two.process.waitForStarted(10000));
    test::settle(1500);
    EXPECT_EQ(one.process.state(), QProcess::Running);
    EXPECT_EQ(two.process.state(), QProcess::Running);
}

}  // namespace
}  // namespace kolvex::ui
