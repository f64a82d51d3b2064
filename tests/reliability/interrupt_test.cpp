// SIGINT and SIGTERM during a conversion: the program stops, removes its
// temporary file, leaves the source as it was and exits with 128 + the signal.
#include <gtest/gtest.h>

#include <csignal>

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

}  // namespace
}  // namespace kolvex::test
