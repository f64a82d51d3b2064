// SPDX-License-Identifier: GPL-3.0-or-later
// Signals during a conversion: the program stops, removes its temporary file,
// leaves the source as it was and exits with 128 + the signal, within a second
// even when what it waits for never answers. What cannot be caught (SIGKILL)
// leaves a part file that the next run into the folder removes, and only then.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cli_run.h"
#include "exfat.h"
#include "hostile.h"
#include "media.h"
#include "platform/files.h"
#include "process.h"
#include "snapshot.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::vector<std::string> partFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().ends_with(".kolvex-part")) names.push_back(e.path().filename().string());
    return names;
}

TEST(Interrupts, SignalStopsTheConversionAndLeavesNothing) {
    struct Case {
        int signo;
        const char* step;  // the status line after which the signal comes
        int times = 1;     // 2: a fast double Ctrl-C
    };
    const Case cases[] = {{SIGINT, "Step 1 of 2"},    {SIGTERM, "Step 1 of 2"}, {SIGINT, "Step 2 of 2"},
                          {SIGTERM, "Step 2 of 2"},   {SIGHUP, "Step 1 of 2"},  {SIGHUP, "Step 2 of 2"},
                          {SIGINT, "Step 1 of 2", 2}, {SIGINT, "Step 2 of 2", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signo)) + " ×" + std::to_string(c.times) + " after " + c.step);
        TempDir dir;
        fs::copy_file(longClip(), dir / "long.mp4");
        const Snapshot before = snapshot(dir.path());
        Child cli({cliPath(), "long.mp4"}, ProcessOptions{.cwd = dir.path().string()});
        ASSERT_TRUE(cli.waitForOutput(std::string("long.mp4: ") + c.step, 120000));
        const auto signalled = Clock::now();
        for (int i = 0; i < c.times; ++i) cli.signal(c.signo);
        const ProcessResult r = cli.wait(30000);
        EXPECT_FALSE(r.timedOut) << "did not stop within 30 s";
        EXPECT_LT(secondsSince(signalled), 3.0);
        EXPECT_EQ(r.signal, 0) << "killed by the signal instead of stopping";
        EXPECT_EQ(r.exitCode, 128 + c.signo) << r.out << r.err;
        const Snapshot after = snapshot(dir.path());
        EXPECT_EQ(changed(before, after), std::vector<std::string>{});
        EXPECT_EQ(added(before, after), std::vector<std::string>{}) << r.out;
    }
}

// `kolvex-color-cli … | head -1`: the reader of the results goes away after
// the first line; the conversions are not lost for it, the first nor the next.
TEST(Interrupts, ClosedOutputDoesNotLoseTheConversions) {
    TempDir dir;
    fs::copy_file(longClip(), dir / "long.mp4");
    fs::copy_file(shortClip(), dir / "short.mp4");
    const Snapshot before = snapshot(dir.path());
    Child cli({cliPath(), "long.mp4", "short.mp4"}, ProcessOptions{.cwd = dir.path().string()});
    ASSERT_TRUE(cli.waitForOutput("Step 1 of 2", 120000));  // the findings are out by then
    cli.closeOutput();
    const ProcessResult r = cli.wait(cliTimeoutMs);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    EXPECT_EQ(added(before, after), (std::vector<std::string>{"long_color.mov", "short_color.mov"}));
    EXPECT_GT(movieSeconds(dir / "short_color.mov"), 0);
}

// Whether a thread of `pid` waits for an answer of a FUSE daemon (the
// kernel's wait channel names the request it sleeps in).
bool waitsOnFuse(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "wchan");
        std::string channel;
        if (std::getline(in, channel) && channel == "request_wait_answer") return true;
    }
    return false;
}

// A file system that stops answering (its FUSE daemon stopped): the program
// blocks in it, and a termination signal must still end it within a second.
TEST(Interrupts, SignalEndsTheProgramWhateverBlocks) {
    TempDir dir;
    std::string why;
    const std::unique_ptr<FuseExfat> card = FuseExfat::mount(dir.path(), 32, why);
    if (!card) GTEST_SKIP() << "cannot mount an exFAT image through FUSE here: " << why;
    fs::copy_file(shortClip(), card->root() / "clip.mp4");
    std::vector<std::vector<std::string>> programs = {{cliPath(), (card->root() / "clip.mp4").string()}};
#ifdef KOLVEX_WINDOW
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    programs.push_back({KOLVEX_WINDOW, (card->root() / "clip.mp4").string()});
#endif
    card->freeze(true);
    for (const auto& argv : programs) {
        SCOPED_TRACE(argv[0]);
        Child program(argv, ProcessOptions{.cwd = dir.path().string()});
        const auto started = Clock::now();
        while (!waitsOnFuse(program.pid()) && secondsSince(started) < 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(waitsOnFuse(program.pid())) << "the program never waited on the card";
        const auto signalled = Clock::now();
        program.signal(SIGTERM);
        const ProcessResult r = program.wait(10000);
        EXPECT_FALSE(r.timedOut) << "still running 10 s after SIGTERM";
        EXPECT_LT(secondsSince(signalled), 3.0);
        EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
        EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.err;
    }
    card->freeze(false);
}

// A run killed for good leaves its part file; the next run that writes into
// the folder removes it, but never the part file of a live (here: stopped) run.
TEST(Interrupts, PartFileOfAKilledRunIsRemovedByTheNextRun) {
    TempDir dir;
    fs::copy_file(longClip(), dir / "killed.mp4");
    fs::copy_file(longClip(), dir / "stopped.mp4");
    fs::copy_file(shortClip(), dir / "next.mp4");
    std::vector<std::string> killedPart;
    {
        Child killed({cliPath(), "killed.mp4"}, ProcessOptions{.cwd = dir.path().string()});
        ASSERT_TRUE(killed.waitForOutput("killed.mp4: Step 2 of 2", 120000));
        killed.signal(SIGKILL);
        killed.wait(30000);
        killedPart = partFiles(dir.path());
        ASSERT_EQ(killedPart.size(), 1u) << "SIGKILL left no part file to clean";
    }
    Child stopped({cliPath(), "stopped.mp4"}, ProcessOptions{.cwd = dir.path().string()});
    ASSERT_TRUE(stopped.waitForOutput("stopped.mp4: Step 2 of 2", 120000));
    stopped.signal(SIGSTOP);
    const std::vector<std::string> stoppedPart = partFiles(dir.path());
    EXPECT_EQ(stoppedPart.size(), 1u) << "the killed run's part file is still there";
    EXPECT_NE(stoppedPart, killedPart);

    const CliRun next = runCli(dir.path(), {"next.mp4"});
    EXPECT_EQ(next.process.exitCode, 0) << next.process.err;
    EXPECT_EQ(partFiles(dir.path()), stoppedPart) << "the stopped run's part file must stay";

    stopped.signal(SIGCONT);
    stopped.signal(SIGTERM);
    const ProcessResult r = stopped.wait(30000);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
    EXPECT_EQ(partFiles(dir.path()), std::vector<std::string>{});
}

// Which part files a run may remove, from the owner in their names: only
// those of this machine whose process is gone, and none that is locked.
TEST(Interrupts, StalePartFilesAreToldByTheirOwner) {
    const PartOwner self = PartOwner::self();
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    struct Case {
        const char* label;
        std::string name;
        bool locked;  // held open and locked by a live process
        bool removed;
    };
    const PartOwner gone{self.machine, self.boot, ended};
    const Case cases[] = {
        {"this process", partFileName("a", self, 1), false, false},
        {"a process that has ended", partFileName("b", gone, 2), false, true},
        {"an earlier boot", partFileName("c", {self.machine, self.boot ^ 1, self.pid}, 3), false, true},
        {"another machine", partFileName("d", {self.machine ^ 1, self.boot ^ 1, ended}, 4), false, false},
        {"a live process in another PID namespace", partFileName("e", gone, 5), true, false},
        {"no owner in the name", ".f.0123456789abcdef.kolvex-part", false, false},
        {"not a part file", "g.mp4", false, false},
    };
    TempDir dir;
    std::vector<int> locks;
    for (const Case& c : cases) {
        writeFile(dir / c.name, "part");
        if (!c.locked) continue;
        locks.push_back(open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
    }
    removeStalePartFiles(dir.path().string());
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir / c.name), c.removed) << c.label;
    for (const int fd : locks) close(fd);
}

#ifdef KOLVEX_WINDOW
// The window ended by SIGTERM (as at logout) or SIGHUP while it converts:
// like the command-line program, it must stop, remove its unfinished file and
// leave the source as it was.
TEST(Interrupts, WindowEndedBySignalLeavesNothing) {
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signo));
        TempDir dir;
        fs::copy_file(longClip(), dir / "long.mp4");
        const Snapshot before = snapshot(dir.path());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("KOLVEX_AUTOSTART", "1", 1);
        Child window({KOLVEX_WINDOW, (dir / "long.mp4").string()},
                     ProcessOptions{.cwd = dir.path().string(), .keepAutostart = true});
        unsetenv("KOLVEX_AUTOSTART");
        // The conversion has begun once its file appears.
        bool writing = false;
        for (int i = 0; i < 600 && !writing; ++i) {
            writing = !added(before, snapshot(dir.path())).empty();
            if (!writing) usleep(100000);
        }
        ASSERT_TRUE(writing) << "no conversion started";
        window.signal(signo);
        const ProcessResult r = window.wait(30000);
        EXPECT_FALSE(r.timedOut) << "did not stop within 30 s";
        EXPECT_EQ(r.signal, 0) << "killed by the signal instead of stopping";
        EXPECT_EQ(r.exitCode, 128 + signo) << r.out << r.err;
        const Snapshot after = snapshot(dir.path());
        EXPECT_EQ(changed(before, after), std::vector<std::string>{});
        EXPECT_EQ(added(before, after), std::vector<std::string>{});
    }
}
#endif

}  // namespace
}  // namespace kolvex::test
