// SPDX-License-Identifier: GPL-3.0-or-later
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

// The program with no display to open its window on: its exit code and what
// it printed on standard output.
std::pair<int, QString> runWithoutDisplay(const QStringList& arguments) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QStringLiteral(KOLVEX_APP), arguments);
    if (!app.waitForFinished(20000)) return {-1, {}};
    return {app.exitCode(), QString::fromUtf8(app.readAllStandardOutput())};
}

// --help and --version answer on standard output and end, without a display
// and without opening the window; after "--" they are file names.
TEST(Shell, HelpAndVersionPrintAndExit) {
    struct Case {
        QStringList arguments;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {{QStringLiteral("--help")}, 0, "Usage: kolvex-color [VIDEO|FOLDER"},
        {{QStringLiteral("-h")}, 0, "kolvex-color-cli"},
        {{QStringLiteral("/tmp/a.mp4"), QStringLiteral("--version")}, 0, "kolvex-color 0."},
        {{QStringLiteral("--"), QStringLiteral("--help")}, 2, ""},  // the window's turn: no display
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const auto [code, said] = runWithoutDisplay(c.arguments);
        EXPECT_EQ(code, c.code);
        if (*c.says) EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
        else EXPECT_TRUE(said.isEmpty()) << said.toStdString();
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

#include <QCloseEvent>
#include <QDir>
#include <QTemporaryDir>

#include "queue/support.h"
#include "ui/content_view.h"

namespace {

// Closing while a real conversion writes asks first; "no" keeps it going,
// "yes" stops it, removes the unfinished file and then closes the window.
TEST(Shell, QuittingDuringAConversionAsksAndLeavesOnlyTheOriginal) {
    QTemporaryDir tmp;
    const QString src = QDir(tmp.path()).filePath(QStringLiteral("long.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                  QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x180:rate=30:duration=40"),
                  QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), src});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000));
    ASSERT_EQ(ffmpeg.exitCode(), 0);

    kolvex::ui::MainWindow window({QStringLiteral("kolvex-color"), src});
    kolvex::Model& model = window.content().model();
    window.content().setCompletionSound([] {});
    int asked = 0;
    bool answer = false;
    window.setConfirmQuit([&](QWidget*, const QString&) {
        ++asked;
        return answer;
    });
    window.show();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return model.items().size() == 1 && model.canStart(); }));
    model.start();
    const kolvex::ItemPtr item = model.items().front();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return item->status().startsWith(QStringLiteral("Step 2")); }));

    EXPECT_FALSE(window.close());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(model.running());

    answer = true;
    window.close();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(kolvex::test::waitFor([&] { return !window.isVisible(); }));
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(item->result().has_value());
    const QStringList left = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList{QStringLiteral("long.mp4")});
}

// Without a conversion under way the window closes at once, without asking.
TEST(Shell, ClosingWhenIdleDoesNotAsk) {
    kolvex::ui::MainWindow window({QStringLiteral("kolvex-color")});
    int asked = 0;
    window.setConfirmQuit([&](QWidget*, const QString&) { return ++asked, false; });
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(asked, 0);
}

}  // namespace

#include <QTest>

namespace {

// Ctrl+Q quits as closing does: at once when idle, asking first during a run.
TEST(Shell, CtrlQQuitsAndAsksDuringARun) {
    QTemporaryDir tmp;
    kolvex::test::FakeJobs jobs;
    jobs.holdOn = QStringLiteral("a.mp4");
    kolvex::ui::MainWindow window({QStringLiteral("kolvex-color")});
    kolvex::Model& model = window.content().model();
    model.setConverter(jobs.converter());
    model.setClipsAtOnce(1);  // one clip converting, two waiting
    window.content().setCompletionSound([] {});
    int asked = 0;
    QString question;
    window.setConfirmQuit([&](QWidget*, const QString& text) { return question = text, ++asked, false; });
    window.show();
    QApplication::setActiveWindow(&window);
    QStringList clips;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
        clips << QDir(tmp.path()).filePath(QLatin1String(name));
        kolvex::test::touch(clips.back());
    }
    model.add(clips);
    ASSERT_TRUE(kolvex::test::waitFor([&] { return model.canStart(); }));
    model.start();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return jobs.isHolding(); }));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    // The two clips after the one being converted would be left as they are.
    EXPECT_TRUE(question.endsWith(QStringLiteral("\n2 more videos waiting will not be converted."))) << question.toStdString();
    EXPECT_TRUE(window.isVisible());
    jobs.release();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return !model.running(); }));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(window.isVisible());
}

// With several clips in flight the question counts them, and counts as
// waiting only the clips not yet begun.
TEST(Shell, TheQuitQuestionSaysHowManyAreInFlight) {
    const struct {
        int converting, waiting;
        const char* question;
    } cases[] = {
        {1, 0, "A video is still being converted. Quit anyway?\n"
               "The unfinished new file will be removed; your original stays as it is."},
        {1, 1, "A video is still being converted. Quit anyway?\n"
               "The unfinished new file will be removed; your original stays as it is.\n"
               "1 more video waiting will not be converted."},
        {3, 2, "3 videos are still being converted. Quit anyway?\n"
               "The unfinished new files will be removed; your originals stay as they are.\n"
               "2 more videos waiting will not be converted."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kolvex::ui::quitQuestion(c.converting, c.waiting), QString::fromUtf8(c.question));

    QTemporaryDir tmp;
    kolvex::test::FakeJobs jobs;
    jobs.holdAll = true;
    kolvex::ui::MainWindow window({QStringLiteral("kolvex-color")});
    kolvex::Model& model = window.content().model();
    model.setConverter(jobs.converter());
    model.setClipsAtOnce(2);
    window.content().setCompletionSound([] {});
    QString question;
    window.setConfirmQuit([&](QWidget*, const QString& text) { return question = text, false; });
    window.show();
    QStringList clips;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"}) {
        clips << QDir(tmp.path()).filePath(QLatin1String(name));
        kolvex::test::touch(clips.back());
    }
    model.add(clips);
    ASSERT_TRUE(kolvex::test::waitFor([&] { return kolvex::test::allAnalysed(model); }));
    model.start();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return jobs.held() == 2; }));
    window.close();
    EXPECT_EQ(question, kolvex::ui::quitQuestion(2, 2));
    jobs.release();
    ASSERT_TRUE(kolvex::test::waitFor([&] { return !model.running(); }));
}

}  // namespace

#include <spawn.h>
#include <sys/wait.h>

#include "byte_names.h"

namespace {

// A name that is not UTF-8 on the command line (the bytes as a shell passes
// them): the window queues the file by its bytes and converts it next to
// itself, under its own bytes. QApplication::arguments() would have lost it.
TEST(Shell, ANameThatIsNotUtf8OnTheCommandLineIsConvertedByItsBytes) {
    kolvex::test::ByteNamedDir tmp;
    const QDir dir(tmp.path());
    kolvex::test::copyClipAs(QStringLiteral("h264_aac.mp4"), dir, kolvex::test::latin1Name);
    QByteArray source = kolvex::test::bytesIn(dir, kolvex::test::latin1Name);
    const QByteArray output = kolvex::test::bytesIn(dir, "caf\xe9_color.mov");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KOLVEX_AUTOSTART"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    QList<QByteArray> envBytes;
    for (const QString& entry : env.toStringList()) envBytes << entry.toLocal8Bit();
    std::vector<char*> envp;
    for (QByteArray& entry : envBytes) envp.push_back(entry.data());
    envp.push_back(nullptr);
    QByteArray program(KOLVEX_APP);
    char* argv[] = {program.data(), source.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, envp.data()), 0);

    const bool converted = kolvex::test::waitFor([&] { return kolvex::test::sizeOf(output) > 0; }, 120000);
    ::kill(pid, SIGTERM);  // the window stays open when done; SIGTERM closes it as at logout
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(converted) << "no " << output.constData();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

}  // namespace
