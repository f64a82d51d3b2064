// SPDX-License-Identifier: GPL-3.0-or-later
// Faults on disk: a read-only source folder, a disk that fills up during the
// write, the source deleted or replaced while it is converted, the output
// name taken between naming and the final rename, and a FUSE file system
// without hard links or a no-replace rename.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <variant>

#include "cli_run.h"
#include "exfat.h"
#include "hostile.h"
#include "job/colour_job.h"
#include "media.h"
#include "platform/error.h"
#include "snapshot.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

// A mount made for one test and detached at its end.
class Mount {
public:
    // A read-only view of `source` at `target`.
    static std::optional<Mount> readOnlyBind(const fs::path& source, const fs::path& target) {
        if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
        Mount m(target);
        if (mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::nullopt;
        return m;
    }
    // A tmpfs of `bytes` at `target`.
    static std::optional<Mount> smallTmpfs(const fs::path& target, size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes);
        if (mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
        return Mount(target);
    }
    Mount(Mount&& o) noexcept : target_(std::move(o.target_)) { o.target_.clear(); }
    ~Mount() {
        if (!target_.empty()) umount2(target_.c_str(), MNT_DETACH);
    }

private:
    explicit Mount(fs::path target) : target_(std::move(target)) {}
    fs::path target_;
};

#define SKIP_UNLESS_ROOT(what) \
    if (geteuid() != 0) GTEST_SKIP() << "needs root for " what "; skipped"

TEST(DiskFaults, ReadOnlySourceFolderWritesNothing) {
    SKIP_UNLESS_ROOT("a read-only bind mount");
    TempDir dir;
    fs::create_directories(dir / "source");
    fs::create_directories(dir / "view");
    fs::copy_file(shortClip(), dir / "source/clip.mp4");
    const Snapshot before = snapshot(dir / "source");
    {
        std::optional<Mount> view = Mount::readOnlyBind(dir / "source", dir / "view");
        if (!view) GTEST_SKIP() << "mount refused: " << strerror(errno);
        const CliRun run = runCli(dir.path(), {"view/clip.mp4"});
        expectCleanEnd(run.process);
        EXPECT_EQ(run.process.exitCode, 1);
        ASSERT_EQ(run.items.size(), 1u);
        EXPECT_FALSE(run.items[0].value("error", std::string()).empty()) << run.items[0].dump();
    }
    const Snapshot after = snapshot(dir / "source");
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    EXPECT_EQ(added(before, after), std::vector<std::string>{});
}

TEST(DiskFaults, DiskFullDuringTheWriteLeavesOnlyTheSource) {
    SKIP_UNLESS_ROOT("a small tmpfs");
    TempDir dir;
    const size_t source = fs::file_size(shortClip());
    // Room for the source and a fraction of the output (at least 12 Mbit/s × 3 s).
    std::optional<Mount> disk = Mount::smallTmpfs(dir.path(), source + 512 * 1024);
    if (!disk) GTEST_SKIP() << "mount refused: " << strerror(errno);
    fs::copy_file(shortClip(), dir / "clip.mp4");
    const Snapshot before = snapshot(dir.path());
    const CliRun run = runCli(dir.path(), {"clip.mp4"});
    expectCleanEnd(run.process);
    EXPECT_EQ(run.process.exitCode, 1);
    ASSERT_EQ(run.items.size(), 1u);
    EXPECT_FALSE(run.items[0].value("error", std::string()).empty()) << run.items[0].dump();
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    EXPECT_EQ(added(before, after), std::vector<std::string>{});  // the temporary file is gone too
}

// A conversion run on its own thread, with a bound on the wait: a job that
// hangs ends the test program rather than the test run.
std::variant<std::string, Error> runBounded(ColourJob& job, int seconds = 120) {
    auto result = std::async(std::launch::async, [&job]() -> std::variant<std::string, Error> {
        try {
            return job.run();
        } catch (const Error& e) {
            return e;
        }
    });
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        job.cancel();
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the conversion hangs and does not stop when cancelled";
            std::fprintf(stderr, "conversion of %s hangs\n", job.src.c_str());
            std::_Exit(1);
        }
        ADD_FAILURE() << "the conversion did not end within " << seconds << " s";
    }
    return result.get();
}

// Calls `act` once, at the first progress report whose text starts with `step`.
void onceAt(ColourJob& job, const std::string& step, std::function<void()> act) {
    auto done = std::make_shared<std::once_flag>();
    job.progress = [step, act = std::move(act), done](double, const std::string& text) {
        if (text.starts_with(step)) std::call_once(*done, act);
    };
}

TEST(DiskFaults, SourceDeletedOrReplacedWhileConverted) {
    struct Case {
        const char* label;
        const char* step;
        bool replace;  // by a clip of another frame size; else deleted
    };
    const Case cases[] = {
        {"deleted in the first pass", "Step 1 of 2", false},
        {"deleted in the second pass", "Step 2 of 2", false},
        {"replaced in the first pass", "Step 1 of 2", true},
        {"replaced in the second pass", "Step 2 of 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path src = dir / "clip.mp4";
        fs::copy_file(shortClip(), src);
        fs::copy_file(largerClip(), dir / ".replacement");
        ColourJob job(src.string(), Look::normal, Scene::everyday);
        onceAt(job, c.step, [&] {
            if (c.replace)
                fs::rename(dir / ".replacement", src);
            else
                fs::remove(src);
        });
        const auto outcome = runBounded(job);
        if (!c.replace) fs::remove(dir / ".replacement");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        if (const std::string* out = std::get_if<std::string>(&outcome)) {
            EXPECT_EQ(fs::path(*out).filename(), "clip_color.mov");
            EXPECT_GT(movieSeconds(*out), 0);
            EXPECT_EQ(names, c.replace ? (std::vector<std::string>{"clip.mp4", "clip_color.mov"})
                                       : std::vector<std::string>{"clip_color.mov"});
        } else {
            EXPECT_FALSE(std::get<Error>(outcome).description().empty());
            EXPECT_EQ(names, c.replace ? std::vector<std::string>{"clip.mp4"} : std::vector<std::string>{});
        }
        if (c.replace) {
            EXPECT_EQ(readFile(src), readFile(largerClip()));  // the new file is left alone
        }
    }
}

TEST(DiskFaults, OutputNameTakenBeforeTheRenameIsNotOverwritten) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4";
    fs::copy_file(shortClip(), src);
    const std::string theirs = "written by another program\n";
    ColourJob job(src.string(), Look::normal, Scene::everyday);
    // The name is chosen when the second pass starts; another program takes it then.
    onceAt(job, "Step 2 of 2", [&] { writeFile(dir / "clip_color.mov", theirs); });
    const auto outcome = runBounded(job);
    ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<Error>(outcome).description();
    EXPECT_EQ(std::get<std::string>(outcome), (dir / "clip_color_2.mov").string());
    EXPECT_EQ(readFile(dir / "clip_color.mov"), theirs);
    EXPECT_GT(movieSeconds(dir / "clip_color_2.mov"), 0);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "clip_color.mov", "clip_color_2.mov"}));
}

TEST(DiskFaults, FixedOutputFileTakenMeanwhileIsNotOverwritten) {
    TempDir dir;
    const fs::path src = dir / "clip.mp4";
    fs::copy_file(shortClip(), src);
    const std::string theirs = "written by another program\n";
    ColourJob job(src.string(), Look::normal, Scene::everyday);
    job.outFile = (dir / "chosen.mov").string();
    onceAt(job, "Step 2 of 2", [&] { writeFile(dir / "chosen.mov", theirs); });
    const auto outcome = runBounded(job);
    // With a fixed name there is no next name: a clear error, or a name of its own.
    std::vector<std::string> expected = {"chosen.mov", "clip.mp4"};
    if (const std::string* out = std::get_if<std::string>(&outcome)) {
        EXPECT_NE(*out, (dir / "chosen.mov").string());
        expected.push_back(fs::path(*out).filename().string());
    } else {
        EXPECT_EQ(std::get<Error>(outcome).kind(), ErrorKind::outputTaken) << std::get<Error>(outcome).description();
    }
    EXPECT_EQ(readFile(dir / "chosen.mov"), theirs);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);  // no temporary file left
}

// exfat-fuse has neither a no-replace rename (EINVAL) nor hard links (EPERM);
// the finished movie must still get its name, and never over a file there.
TEST(DiskFaults, OutputOnFuseExfatIsNamedWithoutReplacing) {
    TempDir dir;
    std::string why;
    const std::unique_ptr<FuseExfat> card = FuseExfat::mount(dir.path(), 64, why);
    if (!card) GTEST_SKIP() << "cannot mount an exFAT image through FUSE here: " << why;
    const fs::path src = card->root() / "clip.mp4";
    fs::copy_file(shortClip(), src);
    for (const char* expected : {"clip_color.mov", "clip_color_2.mov"}) {
        SCOPED_TRACE(expected);
        const CliRun run = runCli(card->root(), {"clip.mp4"});
        expectCleanEnd(run.process);
        EXPECT_EQ(run.process.exitCode, 0) << run.process.out << run.process.err;
        EXPECT_GT(movieSeconds(card->root() / expected), 0);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(card->root())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"clip.mp4", "clip_color.mov", "clip_color_2.mov"}));
    EXPECT_EQ(readFile(src), readFile(shortClip()));
}

}  // namespace
}  // namespace kolvex::test
