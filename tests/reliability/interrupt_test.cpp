// SIGINT and SIGTERM during a conversion: the program stops, removes its
// temporary file, leaves the source as it was and exits with 128 + the signal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "hostile.h"
#include "media.h"
#include "process.h"
#include "snapshot.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

TEST(Interrupts, SignalStopsTheConversionAndLeavesNothing) {
    struct Case {
        int signo;
        const char* step;  // the status line after which the signal comes
    };
    const Case cases[] = {{SIGINT, "Step 1 of 2"}, {SIGTERM, "Step 1 of 2"}, {SIGINT, "Step 2 of 2"},
                          {SIGTERM, "Step 2 of 2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " after " + c.step);
        TempDir dir;
        fs::copy_file(longClip(), dir / "long.mp4");
        const Snapshot before = snapshot(dir.path());
        Child cli({cliPath(), "long.mp4"}, ProcessOptions{.cwd = dir.path().string()});
        ASSERT_TRUE(cli.waitForOutput(std::string("long.mp4: ") + c.step, 120000));
        cli.signal(c.signo);
        const ProcessResult r = cli.wait(30000);
        EXPECT_FALSE(r.timedOut) << "did not stop within 30 s";
        EXPECT_EQ(r.signal, 0) << "killed by the signal instead of stopping";
        EXPECT_EQ(r.exitCode, 128 + c.signo) << r.out << r.err;
        const Snapshot after = snapshot(dir.path());
        EXPECT_EQ(changed(before, after), std::vector<std::string>{});
        EXPECT_EQ(added(before, after), std::vector<std::string>{}) << r.out;
    }
}

#ifdef KOLVEX_WINDOW
// The window ended by SIGTERM (as at logout) while it converts: like the
// command-line program, it must stop, remove its unfinished file and leave
// the source as it was.
TEST(Interrupts, WindowEndedBySigtermLeavesNothing) {
    TempDir dir;
    fs::copy_file(longClip(), dir / "long.mp4");
    const Snapshot before = snapshot(dir.path());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("KOLVEX_AUTOSTART", "1", 1);
    Child window({KOLVEX_WINDOW, (dir / "long.mp4").string()}, ProcessOptions{.cwd = dir.path().string(), .keepAutostart = true});
    unsetenv("KOLVEX_AUTOSTART");
    // The conversion has begun once its file appears.
    bool writing = false;
    for (int i = 0; i < 600 && !writing; ++i) {
        writing = !added(before, snapshot(dir.path())).empty();
        if (!writing) usleep(100000);
    }
    ASSERT_TRUE(writing) << "no conversion started";
    window.signal(SIGTERM);
    const ProcessResult r = window.wait(30000);
    EXPECT_FALSE(r.timedOut) << "did not stop within 30 s";
    EXPECT_EQ(r.signal, 0) << "killed by the signal instead of stopping";
    EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.out << r.err;
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    EXPECT_EQ(added(before, after), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace kolvex::test
