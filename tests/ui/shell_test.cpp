#include <gtest/gtest.h>

#include <QProcess>

#include "ui/main_window.h"

namespace {

// Without a display the program says so, points to the command-line program
// and fails, instead of aborting inside the toolkit.
TEST(Shell, WithoutADisplayPointsToTheCommandLineProgram) {
    for (const char* platform : {"", "xcb", "wayland"}) {
        SCOPED_TRACE(platform);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (*platform) env.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(KOLVEX_APP), {QStringLiteral("/tmp/some.mp4")});
        ASSERT_TRUE(app.waitForFinished(20000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(app.exitCode(), 0);
        const QString said = QString::fromUtf8(app.readAllStandardError());
        EXPECT_TRUE(said.contains(QStringLiteral("no display"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("kolvex-color-cli"))) << said.toStdString();
    }
}

TEST(Shell, TheWindowIsKolvexColorAndNeverSmallerThan760By560) {
    kolvex::ui::MainWindow window({QStringLiteral("kolvex-color")});
    window.show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Kolvex Color"));
    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.minimumSize(), QSize(760, 560));
    EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    window.resize(300, 200);
    EXPECT_EQ(window.size(), QSize(760, 560));
    window.resize(2400, 1600);
    EXPECT_EQ(window.size(), QSize(2400, 1600));
}

}  // namespace
