// Hostile and broken files end to end, through kolvex-color-cli and through the
// queue: each ends in a clear error or a real output, nothing crashes or hangs,
// and no file but the new output appears or changes.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <climits>

#include "cli_run.h"
#include "hostile.h"
#include "media.h"
#include "queue/model.h"
#include "snapshot.h"
#include "wait.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

constexpr double clipSeconds = 3.0;  // the short fixture clip

// What one file's run must have left: the exit code, the JSON outcome and the
// folder's new files agree with the expectation.
void expectOutcome(const HostileFile& f, const fs::path& dir, const CliRun& run, const Snapshot& before) {
    const Snapshot after = snapshot(dir);
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    const std::vector<std::string> newFiles = added(before, after);
    if (!representable(f.name)) {
        // Refused before it is queued, with a message.
        EXPECT_EQ(run.items.size(), 0u);
        EXPECT_EQ(run.process.exitCode, 1);
        EXPECT_NE(run.process.err.find("no such file"), std::string::npos) << run.process.err;
        EXPECT_EQ(newFiles, std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(run.items.size(), 1u) << run.process.out << run.process.err;
    const nlohmann::json& item = run.items.front();
    const bool converted = run.process.exitCode == 0;
    if (f.expected != Outcome::either) {
        EXPECT_EQ(converted, f.expected == Outcome::converts) << item.dump();
    }
    if (converted) {
        EXPECT_TRUE(item.contains("output")) << item.dump();
        ASSERT_EQ(newFiles, std::vector<std::string>{outputName(f.name)});
        const double seconds = movieSeconds(dir / newFiles.front());
        EXPECT_GT(seconds, 0) << "the output is not a movie";
        if (f.expected == Outcome::converts) {
            EXPECT_NEAR(seconds, clipSeconds, 0.5);
        }
    } else {
        EXPECT_EQ(run.process.exitCode, 1) << run.process.err;
        EXPECT_FALSE(item.contains("output")) << item.dump();
        EXPECT_FALSE(item.value("error", std::string()).empty()) << item.dump();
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
        expectOutcome(f, dir.path(), run, before);
        const std::string outcome = run.items.empty() ? run.process.err
                                    : run.items[0].contains("output") ? "converted"
                                                                       : run.items[0].value("error", std::string());
        std::printf("%-32s %s\n", f.label.c_str(), outcome.substr(0, outcome.find('\n')).c_str());
    }
}

TEST(HostileInputs, AllInOneFolderThroughTheCli) {
    TempDir dir;
    for (const HostileFile& f : hostileFiles()) place(f, dir.path());
    const Snapshot before = snapshot(dir.path());
    const CliRun run = runCli(dir.path(), {dir.path().string()});
    expectCleanEnd(run.process);
    EXPECT_EQ(run.process.exitCode, 1);
    const auto queued = std::count_if(hostileFiles().begin(), hostileFiles().end(),
                                      [](const HostileFile& f) { return representable(f.name); });
    EXPECT_EQ(run.items.size(), size_t(queued) + 2);  // with a.mp4 and b.mp4
    for (const nlohmann::json& item : run.items)
        EXPECT_TRUE(item.contains("output") != item.contains("error")) << item.dump();
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    std::vector<std::string> allowed = {"a_color.mov", "b_color.mov"}, required = allowed;
    for (const HostileFile& f : hostileFiles()) {
        if (f.expected != Outcome::fails) allowed.push_back(outputName(f.name));
        if (f.expected == Outcome::converts) required.push_back(outputName(f.name));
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
    model.setCompletionSound([] {});
    bool finished = false;
    QObject::connect(&model, &Model::runFinished, [&] { finished = true; });
    model.add({QFile::decodeName(QByteArray::fromStdString(dir.path().string()))});
    const auto queued = std::count_if(hostileFiles().begin(), hostileFiles().end(),
                                      [](const HostileFile& f) { return representable(f.name); });
    ASSERT_EQ(model.items().size(), qsizetype(queued));
    ASSERT_TRUE(waitFor([&] { return allAnalysed(model); }, 120000));
    model.start();
    ASSERT_TRUE(waitFor([&] { return finished; }, cliTimeoutMs)) << "the run did not end";
    for (const HostileFile& f : hostileFiles()) {
        SCOPED_TRACE(f.label);
        const QString url = QFile::decodeName(QByteArray::fromStdString((dir / f.name).string()));
        const auto it = std::find_if(model.items().begin(), model.items().end(),
                                     [&](const ItemPtr& i) { return i->url() == url; });
        if (!representable(f.name)) {
            EXPECT_EQ(it, model.items().end());
            continue;
        }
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
    }
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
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
        const Snapshot after = snapshot(root.path());
        EXPECT_EQ(changed(before, after), std::vector<std::string>{});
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
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});  // the link is still the same link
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
    const Snapshot after = snapshot(dir.path());
    EXPECT_EQ(changed(before, after), std::vector<std::string>{});
    EXPECT_EQ(added(before, after), (std::vector<std::string>{"clip1_color.mov", "clip2_color.mov"}));
}

}  // namespace
}  // namespace kolvex::test
