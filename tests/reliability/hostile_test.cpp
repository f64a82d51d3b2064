// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile and broken files end to end, through kolvex-color-cli and through the
// queue: each ends in a clear error or a real output, nothing crashes or hangs,
// and no file but the new output appears or changes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "cli_run.h"
#include "hostile.h"
#include "media.h"
#include "platform/text.h"
#include "queue/model.h"
#include "queue/path_text.h"
#include "snapshot.h"
#include "wait.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

constexpr double clipSeconds = 3.0;  // the short fixture clip

// One line per case: what it came to, and whether every file it was given is
// still byte for byte what it was.
void report(const std::string& label, const std::string& outcome, bool unchanged) {
    std::printf("%-34s %-17s %s\n", label.c_str(), unchanged ? "sources unchanged" : "SOURCES CHANGED",
                utf8Prefix(outcome.substr(0, outcome.find('\n')), 160).c_str());
}

// What a run of the command-line program came to: "converted", the file's
// error, a count of each for several files, or what it printed without a result.
std::string outcomeOf(const CliRun& run) {
    if (run.items.empty()) return "exit " + std::to_string(run.process.exitCode) + ": " + run.process.err;
    if (run.items.size() == 1)
        return run.items[0].contains("output") ? "converted" : run.items[0].value("error", std::string("no error"));
    const long converted = std::count_if(run.items.begin(), run.items.end(),
                                         [](const nlohmann::json& i) { return i.contains("output"); });
    return std::to_string(converted) + " converted, " + std::to_string(long(run.items.size()) - converted) + " failed";
}

// After a case: the files in `dir` are compared with `before` (a changed or
// missing one fails the test), the case is reported, and `dir` as it is now
// is returned.
Snapshot checkCase(const std::string& label, const std::string& outcome, const fs::path& dir, const Snapshot& before) {
    const Snapshot after = snapshot(dir);
    const std::vector<std::string> differ = changed(before, after);
    EXPECT_EQ(differ, std::vector<std::string>{}) << label;
    report(label, outcome, differ.empty());
    return after;
}

// What one file's run must have left: the exit code, the JSON outcome and the
// folder's new files agree with the expectation.
void expectOutcome(const HostileFile& f, const fs::path& dir, const CliRun& run, const Snapshot& before,
                   const Snapshot& after) {
    const std::vector<std::string> newFiles = added(before, after);
    ASSERT_EQ(run.items.size(), 1u) << run.process.out << run.process.err;
    const nlohmann::json& item = run.items.front();
    const bool converted = run.process.exitCode == 0;
    if (f.expected != Outcome::either) {
        EXPECT_EQ(converted, f.expected == Outcome::converts) << item.dump();
    }
    if (converted) {
        EXPECT_TRUE(item.contains("output")) << item.dump();
        ASSERT_EQ(newFiles, std::vector<std::string>{outputName(f)});
        const double seconds = movieSeconds(dir / newFiles.front());
        EXPECT_GT(seconds, 0) << "the output is not a movie";
        if (f.expected == Outcome::converts) {
            EXPECT_NEAR(seconds, clipSeconds, 0.5);
        }
    } else {
        EXPECT_EQ(run.process.exitCode, 1) << run.process.err;
        EXPECT_FALSE(item.contains("output")) << item.dump();
        EXPECT_FALSE(item.value("error", std::string()).empty()) << item.dump();
        EXPECT_NE(item.value("error", std::string()).find(f.error), std::string::npos) << item.dump();
        EXPECT_EQ(newFiles, std::vector<std::string>{});
    }
}

// Puts one hostile file (and, for the concat name, the files it names) into `dir`.
void place(const HostileFile& f, const fs::path& dir) {
    writeFile(dir / f.name, f.bytes());
    if (f.name.starts_with("concat:")) {
        fs::copy_file(shortClip(), dir / "a.mp4");
        fs::copy_file(longClip(), dir / "b.mp4");  // a concatenation would last 23 s
    }
}

TEST(HostileInputs, EachFileThroughTheCli) {
    for (const HostileFile& f : hostileFiles()) {
        SCOPED_TRACE(f.label);
        TempDir dir;
        place(f, dir.path());
        const Snapshot before = snapshot(dir.path());
        // Named relative to the working folder, as a user types it; "./" keeps
        // an option-like name from being read as an option.
        const CliRun run = runCli(dir.path(), {"./" + f.name});
        expectCleanEnd(run.process);
        const Snapshot after = checkCase(f.label, outcomeOf(run), dir.path(), before);
        expectOutcome(f, dir.path(), run, before, after);
    }
}

TEST(HostileInputs, AllInOneFolderThroughTheCli) {
    TempDir dir;
    for (const HostileFile& f : hostileFiles()) place(f, dir.path());
    const Snapshot before = snapshot(dir.path());
    const CliRun run = runCli(dir.path(), {dir.path().string()});
    expectCleanEnd(run.process);
    EXPECT_EQ(run.process.exitCode, 1);
    EXPECT_EQ(run.items.size(), hostileFiles().size() + 2);  // with a.mp4 and b.mp4
    for (const nlohmann::json& item : run.items)
        EXPECT_TRUE(item.contains("output") != item.contains("error")) << item.dump();
    const Snapshot after = checkCase("all in one folder", outcomeOf(run), dir.path(), before);
    std::vector<std::string> allowed = {"a_color.mov", "b_color.mov"}, required = allowed;
    for (const HostileFile& f : hostileFiles()) {
        if (f.expected != Outcome::fails) allowed.push_back(outputName(f));
        if (f.expected == Outcome::converts) required.push_back(outputName(f));
    }
    const std::vector<std::string> newFiles = added(before, after);
    for (const std::string& name : newFiles)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << "unexpected file " << name;
    for (const std::string& name : required)
        EXPECT_NE(std::find(newFiles.begin(), newFiles.end(), name), newFiles.end()) << "missing " << name;
}

TEST(HostileInputs, EachFileThroughTheQueue) {
    TempDir dir;
    for (const HostileFile& f : hostileFiles()) writeFile(dir / f.name, f.bytes());
    const Snapshot before = snapshot(dir.path());
    Model model;
    bool finished = false;
    QObject::connect(&model, &Model::runFinished, [&] { finished = true; });
    model.add({pathText(dir.path().string())});
    ASSERT_EQ(model.items().size(), qsizetype(hostileFiles().size()));
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }, 120000));
    model.start();
    ASSERT_TRUE(waitFor([&] { return finished; }, cliTimeoutMs)) << "the run did not end";
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    for (const HostileFile& f : hostileFiles()) {
        SCOPED_TRACE(f.label);
        // Held by the file's own bytes, whatever they are.
        const auto it = std::find_if(model.items().begin(), model.items().end(), [&](const ItemPtr& i) {
            return nativePath(i->url()) == (dir / f.name).string();
        });
        ASSERT_NE(it, model.items().end());
        const Item& item = **it;
        EXPECT_TRUE(item.done() != item.failed()) << item.status().toStdString();
        if (item.failed()) {
            EXPECT_TRUE(item.status().startsWith("Could not do this one: ")) << item.status().toStdString();
            EXPECT_GT(item.status().size(), QString("Could not do this one: ").size());
        } else {
            EXPECT_EQ(item.status(), "Done");
        }
        if (f.expected != Outcome::either) {
            EXPECT_EQ(item.done(), f.expected == Outcome::converts);
        }
        const auto source = after.find(f.name);
        report(f.label + " (queue)", item.status().toStdString(),
               source != after.end() && source->second == before.at(f.name));
    }
    for (const std::string& name : added(before, after)) EXPECT_TRUE(name.ends_with("_color.mov")) << name;
}

// Folders nested until the source's path is `length` bytes long.
fs::path deepFolder(const fs::path& root, size_t length, const std::string& file) {
    fs::path dir = root;
    while (dir.string().size() + 1 + file.size() < length) {
        const size_t room = length - dir.string().size() - 1 - file.size() - 1;
        dir /= std::string(std::min<size_t>(200, std::max<size_t>(1, room)), 'd');
    }
    fs::create_directories(dir);
    return dir;
}

TEST(HostileInputs, PathsNearTheLengthLimit) {
    struct Case {
        size_t length;
        Outcome expected;
    };
    // PATH_MAX counts the terminating zero; the output name is 6 bytes longer.
    for (const Case& c : {Case{4000, Outcome::either}, Case{PATH_MAX - 4, Outcome::fails}}) {
        SCOPED_TRACE(c.length);
        TempDir root;
        const fs::path dir = deepFolder(root.path(), c.length, "clip.mp4");
        fs::copy_file(shortClip(), dir / "clip.mp4");
        ASSERT_EQ((dir / "clip.mp4").string().size(), c.length);
        const Snapshot before = snapshot(root.path());
        const CliRun run = runCli(root.path(), {(dir / "clip.mp4").string()});
        expectCleanEnd(run.process);
        if (c.expected == Outcome::fails) {
            EXPECT_EQ(run.process.exitCode, 1);
        }
        const Snapshot after =
            checkCase("path of " + std::to_string(c.length) + " bytes", outcomeOf(run), root.path(), before);
        const std::vector<std::string> newFiles = added(before, after);
        if (run.process.exitCode == 0) {
            ASSERT_EQ(newFiles.size(), 1u);
            EXPECT_EQ(fs::path(newFiles[0]).filename(), "clip_color.mov");
        } else {
            EXPECT_EQ(newFiles, std::vector<std::string>{});
        }
    }
}

TEST(HostileInputs, SymlinkToAVideoIsReadNeverReplaced) {
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    fs::copy_file(shortClip(), dir / "real/clip.mp4");
    fs::create_symlink("../real/clip.mp4", dir / "links/link.mp4");
    const Snapshot before = snapshot(dir.path());
    const CliRun run = runCli(dir.path(), {"links/link.mp4"});
    expectCleanEnd(run.process);
    EXPECT_EQ(run.process.exitCode, 0) << run.process.err;
    // The link is still the same link, its target the same file.
    const Snapshot after = checkCase("symlink to a video", outcomeOf(run), dir.path(), before);
    EXPECT_EQ(added(before, after), std::vector<std::string>{"links/link_color.mov"});
}

TEST(HostileInputs, FolderOfTwoThousandEntries) {
    TempDir dir;
    const std::string junk = readFile(shortClip()).substr(0, 1000);
    for (int i = 0; i < 1990; ++i) writeFile(dir / ("junk" + std::to_string(i) + ".mp4"), i % 2 ? junk : "");
    for (int i = 0; i < 5; ++i) writeFile(dir / ("note" + std::to_string(i) + ".txt"), "text");
    for (int i = 0; i < 3; ++i) fs::create_directories(dir / ("sub" + std::to_string(i)));
    fs::copy_file(shortClip(), dir / "clip1.mp4");
    fs::copy_file(shortClip(), dir / "clip2.mov");
    const Snapshot before = snapshot(dir.path());
    const CliRun run = runCli(dir.path(), {dir.path().string()});
    expectCleanEnd(run.process);
    EXPECT_EQ(run.process.exitCode, 1);
    EXPECT_EQ(run.items.size(), 1992u);
    const long failures = std::count_if(run.items.begin(), run.items.end(),
                                        [](const nlohmann::json& i) { return i.contains("error"); });
    EXPECT_EQ(failures, 1990);
    const Snapshot after = checkCase("folder of 2000 entries", outcomeOf(run), dir.path(), before);
    EXPECT_EQ(added(before, after), (std::vector<std::string>{"clip1_color.mov", "clip2_color.mov"}));
}

// Entries that cannot be videos, though named like one: in a folder they are
// left out (not queued as failures), a subfolder so named is searched like any
// other; named directly, each fails at once with a message, a FIFO no longer
// hanging the program.
TEST(HostileInputs, EntriesThatCannotBeVideos) {
    TempDir dir;
    fs::copy_file(shortClip(), dir / "clip.mp4");
    ASSERT_EQ(mkfifo((dir / "fifo.mp4").c_str(), 0644), 0);
    fs::create_directories(dir / "folder.mp4");
    writeFile(dir / "folder.mp4/notes.txt", "not a video");
    fs::create_symlink("missing.mp4", dir / "dangling.mp4");
    fs::create_symlink("loop.mp4", dir / "loop.mp4");
    fs::create_symlink("/dev/zero", dir / "device.mp4");
    // What a Mac writes next to each file on a card: its resource fork and Finder info.
    writeFile(dir / "._clip.mp4", std::string("\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X        ", 24) +
                                      std::string(4072, '\0'));
    const Snapshot before = snapshot(dir.path());

    const CliRun folder = runCli(dir.path(), {dir.path().string()});
    expectCleanEnd(folder.process);
    EXPECT_EQ(folder.process.exitCode, 0) << folder.process.err;
    ASSERT_EQ(folder.items.size(), 1u) << folder.process.out;
    EXPECT_EQ(folder.items[0].value("path", ""), (dir / "clip.mp4").string());
    Snapshot now = checkCase("folder of entries", std::to_string(folder.items.size()) + " queued, " + outcomeOf(folder),
                             dir.path(), before);
    const Snapshot withOutput = now;  // the folder's run wrote clip_color.mov

    Model model;
    model.add({pathText(dir.path().string())});
    ASSERT_EQ(model.items().size(), 1);
    EXPECT_EQ(model.items()[0]->url(), pathText((dir / "clip.mp4").string()));
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }, 60000));
    checkCase("folder of entries (queue)", std::to_string(model.items().size()) + " queued and analysed", dir.path(),
              withOutput);

    struct Direct {
        const char* name;
        const char* message;  // in the JSON error or on stderr
    };
    for (const Direct& d : {Direct{"fifo.mp4", "not a regular file"}, Direct{"device.mp4", "not a regular file"},
                            Direct{"dangling.mp4", "no such file"}, Direct{"loop.mp4", "symbolic links"},
                            Direct{"._clip.mp4", "Could not"}}) {
        SCOPED_TRACE(d.name);
        const CliRun run = runCli(dir.path(), {d.name});
        expectCleanEnd(run.process);
        EXPECT_EQ(run.process.exitCode, 1);
        const std::string error = run.items.empty() ? run.process.err : run.items[0].value("error", "");
        EXPECT_NE(error.find(d.message), std::string::npos) << error;
        now = checkCase(d.name, error, dir.path(), withOutput);
    }
    EXPECT_EQ(added(before, now), std::vector<std::string>{"clip_color.mov"});
}

// A working folder deeper than PATH_MAX has no name the program can get: a
// relative name must fail clearly, not be taken from "/" (another file).
TEST(HostileInputs, WorkingFolderDeeperThanPathMax) {
    TempDir root;
    int fd = open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::string level(200, 'd');
    int depth = 0;
    for (; depth * (level.size() + 1) <= PATH_MAX; ++depth) {
        ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
        const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        ASSERT_GE(fd, 0);
    }
    const int clip = openat(fd, "clip.mp4", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string bytes = readFile(shortClip());
    ASSERT_EQ(write(clip, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(clip);
    std::vector<std::string> argv = {cliPath(), "--json", "clip.mp4"};
    ProcessOptions options;
    options.cwdFd = fd;
    const ProcessResult r = runProcess(argv, cliTimeoutMs, options);
    expectCleanEnd(r);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("working folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("\"output\""), std::string::npos) << r.out;
    EXPECT_EQ(faccessat(fd, "clip_color.mov", F_OK, 0), -1);
    // The source, read back by its descriptor (no path reaches it), holds the same bytes.
    std::string after(bytes.size() + 1, '\0');
    const int source = openat(fd, "clip.mp4", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(source, 0);
    after.resize(size_t(std::max<ssize_t>(0, pread(source, after.data(), after.size(), 0))));
    close(source);
    EXPECT_TRUE(after == bytes) << "the source changed";
    report("working folder over PATH_MAX", r.err, after == bytes);
    // Removed from the bottom up: the paths are too long for remove_all.
    ASSERT_EQ(unlinkat(fd, "clip.mp4", 0), 0);
    for (; depth > 0; --depth) {
        const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = parent;
        ASSERT_EQ(unlinkat(fd, level.c_str(), AT_REMOVEDIR), 0);
    }
    close(fd);
}

}  // namespace
}  // namespace kolvex::test
