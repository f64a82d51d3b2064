// SPDX-License-Identifier: GPL-3.0-or-later
// kolvex-color-cli run as a program, on copies of the fixture clips.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <map>
#include <set>
#include <sys/sysinfo.h>

#include "cards.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

struct Outcome {
    int code = -1;
    QString out, err;
    QByteArray bytes;  // stdout as written
};

class Cli : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QDir dir{tmp.path()};

    QString copy(const QString& clip, const QString& name) {
        const QString to = dir.filePath(name);
        QFile::copy(qEnvironmentVariable("KOLVEX_CLIPS") + "/" + clip, to);
        return to;
    }

    void prepare(QProcess& process, const QStringList& args, const QString& program = KOLVEX_CLI) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("KOLVEX_AUTOSTART");
        env.remove("KOLVEX_DEBUG");
        env.insert("TERM", "xterm");
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(tmp.path());
        process.start(program, args);
    }

    Outcome run(const QStringList& args) { return runProgram(KOLVEX_CLI, args); }

    Outcome runProgram(const QString& program, const QStringList& args) {
        QProcess process;
        prepare(process, args, program);
        EXPECT_TRUE(process.waitForFinished(300000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        const QByteArray bytes = process.readAllStandardOutput();
        return {process.exitCode(), QString::fromUtf8(bytes), QString::fromUtf8(process.readAllStandardError()), bytes};
    }

    QStringList files() const { return dir.entryList(QDir::Files | QDir::Hidden, QDir::Name); }
};

std::vector<nlohmann::json> jsonLines(const QString& out) {
    std::vector<nlohmann::json> lines;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts))
        lines.push_back(nlohmann::json::parse(line.toStdString()));
    return lines;
}

TEST_F(Cli, UsageErrorsAndInformation) {
    const QString clip = copy("h264_aac.mp4", "clip.mp4");
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    struct Case {
        QStringList args;
        int code;
        QStringList inErr, inOut;
    };
    const Case cases[] = {
        {{}, 2, {"PATH"}, {}},
        {{"--bogus", clip}, 2, {"--bogus"}, {}},
        {{"--look", "slog9", clip}, 2, {"slog9", "normal, slog3cine, slog3, slog2, appleLog", "hlg, pq"}, {}},
        {{"--scene", "beach", clip}, 2, {"beach", "everyday, snow"}, {}},
        {{"--look"}, 2, {"--look"}, {}},
        {{"--output-dir"}, 2, {"--output-dir"}, {}},
        // An output folder that cannot be made is refused before any work.
        {{"-o", "notes.txt/out", clip}, 2, {"cannot write to the output folder notes.txt/out"}, {}},
        {{"--version"}, 0, {}, {"kolvex-color-cli 0.1.0"}},
        {{"--look", "S-LOG9", clip}, 2, {"unknown look \"S-LOG9\"; did you mean slog3?"}, {}},
        {{"--scene", "snwo", clip}, 2, {"did you mean snow?"}, {}},
        {{"--look", "banana", clip}, 2, {"unknown look \"banana\" (valid looks: normal,"}, {}},
        {{"-q", "-v", clip}, 2, {"--quiet and --verbose"}, {}},
        {{"--jobs", "0", clip}, 2, {"--jobs wants a positive number or auto, not \"0\""}, {}},
        {{"-j", "many", clip}, 2, {"--jobs"}, {}},
        {{"-j", "-3", clip}, 2, {"--jobs"}, {}},
        // Modes that contradict each other.
        {{"--list", "--json", clip}, 2, {"--json excludes --list"}, {}},
        {{"--list", "--analyse", clip}, 2, {"--analyse excludes --list"}, {}},
        {{"--list", "--preview", clip}, 2, {"--preview excludes --list"}, {}},
        {{"--preview", "--analyse", clip}, 2, {"--analyse excludes --preview"}, {}},
        {{"--overwrite", "--skip-existing", clip}, 2, {"--skip-existing excludes --overwrite"}, {}},
        {{"-0", clip}, 2, {"--null requires --list"}, {}},
        {{"--threads", "0", clip}, 2, {"--threads"}, {}},
        {{"--threads", "many", clip}, 2, {"--threads"}, {}},
        {{"--format", "h265", clip}, 2, {"unknown format \"h265\"", "(valid formats: hevc, h264, prores, dnxhr)"}, {}},
        {{"--format", "pro-rez", clip}, 2, {"did you mean prores?"}, {}},
        {{"--help"}, 0, {}, {"Usage:", "--look", "--scene", "--analyse,--analyze", "--json", "--output-dir DIR",
                            "--skip-existing", "--overwrite", "--threads N ", "-q,--quiet", "-v,--verbose", "--sound",
                            "-j,--jobs N|auto", "PATH", "Examples:", "KOLVEX_THREADS", "SLURM_CPUS_PER_TASK", "KOLVEX_DEBUG",
                            "Exit status:", "128 + N", "--format NAME", "for sharing, browsers and older TVs",
                            "DNxHR HQX, for editing",
                            "\n  -0,--null               With --list: end each path with a NUL character\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code) << o.err.toStdString();
        // Every usage error names the program first (bare: the whole help instead).
        if (c.code == 2 && !c.args.isEmpty()) {
            EXPECT_TRUE(o.err.startsWith("kolvex-color-cli: ")) << o.err.toStdString();
        }
        for (const QString& text : c.inErr) EXPECT_TRUE(o.err.contains(text)) << o.err.toStdString();
        for (const QString& text : c.inOut) EXPECT_TRUE(o.out.contains(text)) << o.out.toStdString();
    }
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "notes.txt"}));  // none of these converted anything

    const Outcome help = run({"--help"});
    for (const QString& line : help.out.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();
    EXPECT_FALSE(help.out.contains("Needs:")) << "CLI11's own constraint notes run into the descriptions";
    const Outcome bare = run({});  // no arguments at all: the whole help, on stderr
    EXPECT_EQ(bare.err, help.out);
}

// Look and scene names in any case, with or without '-' and '_'.
TEST_F(Cli, NamesMatchWhateverTheirSpelling) {
    copy("h264_aac.mp4", "clip.mp4");
    struct Case {
        QStringList args;
        QString using_;
    };
    const Case cases[] = {
        {{"--look", "S-Log3"}, "older colour setting (S-Gamut3), Everyday"},
        {{"--look", "SLOG3", "--scene", "SNOW"}, "older colour setting (S-Gamut3), Snow"},
        {{"--look", "apple_log"}, "Apple Log"},
        {{"--look", "S-Log3-Cine"}, "most common Sony log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args + QStringList{"--analyze", "clip.mp4"});
        EXPECT_EQ(o.code, 0) << o.err.toStdString();
        const QStringList used = o.out.split('\n').filter("  using:  ");
        ASSERT_EQ(used.size(), 1) << o.out.toStdString();
        EXPECT_TRUE(used[0].contains(c.using_)) << used[0].toStdString();
    }
}

// A path that cannot be queued is said on stderr and fails the run, whatever
// the others came to.
TEST_F(Cli, PathsThatCannotBeQueuedFailTheRun) {
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    struct Case {
        QStringList args;
        QString err;
    };
    const Case cases[] = {
        {{"missing.mp4"}, "no such file or folder: missing.mp4"},
        {{tmp.path()}, "no video files to convert"},
        {{"notes.txt"}, "not a video file: notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, 1);
        EXPECT_TRUE(o.err.contains(c.err)) << o.err.toStdString();
    }
    copy("h264_aac.mp4", "clip.mp4");
    // With --json each such path has its line too, so a script sees every input.
    for (const char* mode : {"--analyse", "--quiet"}) {
        SCOPED_TRACE(mode);
        const Outcome o = run({mode, "--json", "clip.mp4", "missing.mp4", "notes.txt"});
        EXPECT_EQ(o.code, 1);
        EXPECT_TRUE(o.err.contains("no such file or folder: missing.mp4")) << o.err.toStdString();
        EXPECT_TRUE(o.err.contains("not a video file: notes.txt")) << o.err.toStdString();
        std::map<std::string, std::pair<std::string, std::string>> got;  // path: status, error
        for (const auto& line : jsonLines(o.out))
            got[line["path"]] = {line["status"], line.value("error", "")};
        const std::map<std::string, std::pair<std::string, std::string>> want = {
            {dir.filePath("clip.mp4").toStdString(), {mode == std::string("--analyse") ? "analysed" : "converted", ""}},
            {dir.filePath("missing.mp4").toStdString(), {"failed", "no such file or folder"}},
            {dir.filePath("notes.txt").toStdString(), {"failed", "not a video file"}},
        };
        EXPECT_EQ(got, want) << o.out.toStdString();
    }
}

TEST_F(Cli, AnalyseReportsFindingsAsJsonAndConvertsNothing) {
    copy("hevc_hlg.mov", "hlg.mov");
    copy("h264_aac.mp4", "plain.mp4");
    const Outcome o = run({"--json", "--analyse", tmp.path()});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 2u);
    // snowShare in 3 decimals at most, as printed.
    for (const QString& line : o.out.split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(R"("snowShare":\d(\.\d{1,3})?,)").match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(lines[0]["path"], dir.filePath("hlg.mov").toStdString());
    EXPECT_EQ(lines[0]["look"], "hlg");
    EXPECT_EQ(lines[0]["hdr"], true);
    EXPECT_EQ(lines[1]["path"], dir.filePath("plain.mp4").toStdString());
    EXPECT_EQ(lines[1]["look"], "normal");
    EXPECT_EQ(lines[1]["hdr"], false);
    for (const auto& line : lines) {
        EXPECT_EQ(line["status"], "analysed");
        EXPECT_TRUE(line["camera"].is_string());
        EXPECT_TRUE(line["detail"].is_string());
        EXPECT_EQ(line["scene"], "everyday");
        EXPECT_GE(line["snowShare"].get<double>(), 0.0);
        EXPECT_LT(line["snowShare"].get<double>(), 0.25);
        EXPECT_EQ(line["reason"], "We don't see much snow in this video.");
        EXPECT_FALSE(line.contains("output"));
        EXPECT_FALSE(line.contains("error"));
    }
    EXPECT_EQ(files(), (QStringList{"hlg.mov", "plain.mp4"}));

    const Outcome text = run({"--analyse", "plain.mp4"});
    EXPECT_EQ(text.code, 0);
    EXPECT_TRUE(text.out.startsWith("plain.mp4\n")) << text.out.toStdString();
    EXPECT_TRUE(text.out.contains("  look:   Normal video (most clips, nothing to change)\n"));
    EXPECT_TRUE(text.out.contains("  scene:  Everyday (any scene). We don't see much snow in this video.\n"));
    EXPECT_EQ(files(), (QStringList{"hlg.mov", "plain.mp4"}));
}

// Tags from the file reach every output as valid UTF-8 (bytes that are not
// become U+FFFD), and no control character from them reaches the terminal raw:
// JSON escapes them, the text output shows them escaped.
// --preview: the two pictures side by side in <name>_preview.png, beside the
// source or in the output folder, nothing converted; --json names the file.
TEST_F(Cli, PreviewWritesThePicturesSideBySideAndConvertsNothing) {
    copy("slog3_street.mp4", "street.mp4");
    copy("audio_only.mp4", "sound.mp4");
    Outcome o = run({"--preview", "street.mp4"});
    EXPECT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_EQ(files(), (QStringList{"sound.mp4", "street.mp4", "street_preview.png"}));
    const QImage png(dir.filePath("street_preview.png"));
    EXPECT_EQ(png.width(), 320 + 16 + 320);  // never larger than the 320 × 180 clip
    EXPECT_EQ(png.height(), 180);
    // The corrected half is not the picture as filmed.
    EXPECT_NE(png.copy(0, 0, 320, 180), png.copy(336, 0, 320, 180));

    o = run({"--preview", "--json", "--look", "normal", "-o", "out", "street.mp4", "sound.mp4"});
    EXPECT_EQ(o.code, 1);  // the file without a picture fails
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["preview"], dir.filePath("out/street_preview.png").toStdString());
    // Made for the look asked for: the same picture as filmed, corrected otherwise.
    const QImage normal(dir.filePath("out/street_preview.png"));
    EXPECT_EQ(normal.copy(0, 0, 320, 180), png.copy(0, 0, 320, 180));
    EXPECT_NE(normal.copy(336, 0, 320, 180), png.copy(336, 0, 320, 180));
    EXPECT_EQ(lines[1]["status"], "failed");
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), QStringList{"street_preview.png"});
}

TEST_F(Cli, TagTextsAreValidUtf8AndNeverControlTheTerminal) {
    copy("tag_bytes.mov", "bytes.mov");
    copy("tag_controls.mov", "controls.mov");
    const std::string replaced = "Cam\uFFFD\uFFFDX", controls = "Cam\x1b[31mRED\a\nX";
    for (const QStringList& args : {QStringList{"--json", "--analyse"}, QStringList{"--json"}, QStringList{"--analyse"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Outcome o = run(args + QStringList{"bytes.mov", "controls.mov"});
        EXPECT_EQ(o.code, 0) << o.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(o.bytes).toUtf8(), o.bytes) << "not UTF-8";
        EXPECT_FALSE(o.bytes.contains('\x1b'));
        EXPECT_FALSE(o.bytes.contains('\a'));
        if (args.contains("--json")) {
            const auto lines = jsonLines(o.out);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0]["camera"], replaced);
            EXPECT_EQ(lines[1]["camera"], controls);
            for (const auto& line : lines)
                EXPECT_EQ(line["status"], args.contains("--analyse") ? "analysed" : "converted") << line.dump();
        } else {
            EXPECT_TRUE(o.out.contains(QString::fromStdString("  camera: " + replaced + "\n"))) << o.out.toStdString();
            EXPECT_TRUE(o.out.contains(R"(  camera: Cam\x1b[31mRED\x07\nX)" "\n")) << o.out.toStdString();
        }
    }
}

// A scene given on the command line replaces the guess, so none is made: the
// snowy clip's findings then carry the neutral guess, not its snow.
TEST_F(Cli, SceneGivenSkipsTheGuess) {
    copy("snow_sky.mp4", "snow.mp4");
    const auto guessed = jsonLines(run({"--json", "--analyse", "snow.mp4"}).out);
    ASSERT_EQ(guessed.size(), 1u);
    EXPECT_EQ(guessed[0]["scene"], "snow");
    for (const char* scene : {"snow", "everyday"}) {
        SCOPED_TRACE(scene);
        const auto given = jsonLines(run({"--json", "--analyse", "--scene", scene, "snow.mp4"}).out);
        ASSERT_EQ(given.size(), 1u);
        EXPECT_EQ(given[0]["scene"], "everyday");
        EXPECT_EQ(given[0]["snowShare"], 0.0);
        EXPECT_EQ(given[0]["look"], "normal");  // the clip info is still read
    }
}

TEST_F(Cli, ConvertsAndReportsEachOutcomeAsJson) {
    copy("h264_aac.mp4", "clip.mp4");
    copy("audio_only.mp4", "sound.mp4");
    const Outcome o = run({"--json", "--look", "normal", "--scene", "snow", "clip.mp4", "sound.mp4"});
    EXPECT_EQ(o.code, 1);  // one of the two failed
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out.toStdString();
    EXPECT_EQ(lines[0]["path"], dir.filePath("clip.mp4").toStdString());
    EXPECT_EQ(lines[0]["status"], "converted");
    EXPECT_EQ(lines[0]["output"], dir.filePath("clip_color.mov").toStdString());
    EXPECT_FALSE(lines[0].contains("error"));
    EXPECT_EQ(lines[0]["scene"], "everyday");  // the findings, not the override
    EXPECT_EQ(lines[0]["format"], "hevc");
    EXPECT_EQ(lines[1]["path"], dir.filePath("sound.mp4").toStdString());
    EXPECT_EQ(lines[1]["status"], "failed");
    EXPECT_FALSE(lines[1].contains("output"));
    EXPECT_FALSE(lines[1]["error"].get<std::string>().empty());
    EXPECT_GT(QFile(dir.filePath("clip_color.mov")).size(), 1000);
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "clip_color.mov", "sound.mp4"}));
}

// What the movie left out of its source: a line after the clip's result, and
// "notes" in its JSON line (empty when nothing was left out).
TEST_F(Cli, SaysWhatTheMovieLeftOut) {
    copy("timecode_short.mov", "tc.mov");
    copy("h264_aac.mp4", "plain.mp4");
    const std::string note =
        "The timecode of " + dir.filePath("tc.mov").toStdString() + " was left out: its description is incomplete.";
    const Outcome o = run({"--json", "--look", "normal", "--scene", "everyday", "tc.mov", "plain.mp4"});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 2u) << o.out.toStdString();
    EXPECT_EQ(lines[0]["notes"], nlohmann::json::array({note}));
    EXPECT_EQ(lines[1]["notes"], nlohmann::json::array());

    const Outcome text = run({"--look", "normal", "--scene", "everyday", "tc.mov", "plain.mp4"});
    EXPECT_TRUE(text.out.contains("tc.mov: written to tc_color_2.mov\n"
                                  "  note: The timecode of tc.mov was left out: its description is incomplete.\n"
                                  "plain.mp4: written to"))
        << text.out.toStdString();
    EXPECT_EQ(text.out.count("  note: "), 1);
}

// --format in any spelling: the file is made in that format, and the JSON
// line names it.
TEST_F(Cli, FormatChoosesWhatTheFileIs) {
    copy("h264_aac.mp4", "clip.mp4");
    const Outcome o = run({"--json", "--format", "ProRes", "clip.mp4"});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1u) << o.out.toStdString();
    EXPECT_EQ(lines[0]["format"], "prores");
    EXPECT_EQ(lines[0]["output"], dir.filePath("clip_color.mov").toStdString());
    QFile made(dir.filePath("clip_color.mov"));
    ASSERT_TRUE(made.open(QIODevice::ReadOnly));
    const QByteArray bytes = made.readAll();
    EXPECT_TRUE(bytes.contains("apch"));  // ProRes 422 HQ's sample entry
    EXPECT_FALSE(bytes.contains("hvcC"));
    const Outcome analysed = run({"--json", "--analyse", "--format", "dnxhr", "clip.mp4"});
    EXPECT_EQ(jsonLines(analysed.out).at(0)["format"], "dnxhr");
}

// The text output ends with what came of every file named: a path that
// cannot be used counts as failed, an output already there as skipped.
TEST_F(Cli, TextOutputEndsWithATally) {
    copy("h264_aac.mp4", "clip.mp4");
    copy("h264_aac.mp4", "done.mp4");
    copy("audio_only.mp4", "sound.mp4");
    ASSERT_EQ(run({"-q", "--look", "normal", "--scene", "everyday", "done.mp4"}).code, 0);  // done_color.mov
    const Outcome o = run({"--skip-existing", "--look", "normal", "--scene", "everyday", "clip.mp4", "done.mp4",
                           "sound.mp4", "gone.mp4"});
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.out.endsWith("\n1 converted, 2 failed, 1 skipped\n")) << o.out.toStdString();
    EXPECT_EQ(o.out.count("converted,"), 1);
    // Runs that convert nothing end with the same tally of what they did.
    const struct {
        QStringList args;
        const char* tally;
    } others[] = {
        {{"--analyse", "clip.mp4", "gone.mp4"}, "\n1 analysed, 1 failed, 0 skipped\n"},
        {{"--analyse", "--skip-existing", "sound.mp4", "done.mp4"}, "\n1 analysed, 0 failed, 1 skipped\n"},
        {{"--preview", "-o", "previews", "clip.mp4", "sound.mp4"}, "\n1 previewed, 1 failed, 0 skipped\n"},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome other = run(c.args);
        EXPECT_TRUE(other.out.endsWith(c.tally)) << other.out.toStdString();
        EXPECT_EQ(other.out.count(" failed, "), 1);
    }
    // Not in the JSON lines, nor with --quiet.
    for (const char* flag : {"--json", "--quiet"}) {
        SCOPED_TRACE(flag);
        EXPECT_FALSE(run({flag, "--skip-existing", "done.mp4"}).out.contains("skipped\n"));
    }
}

// A memory card, or a copy of one, is the unit of work: --list names its
// camera originals and nothing else, and says what was left out.
TEST_F(Cli, ListsTheOriginalsOfAMemoryCard) {
    for (const std::string& name : kolvex::test::cardNames()) {
        SCOPED_TRACE(name);
        const QString root = dir.filePath(QString::fromStdString(name));
        const kolvex::test::Card card = kolvex::test::makeCard(name, root.toStdString());
        QString expected;
        for (const std::string& original : card.originals) expected += root + "/" + QString::fromStdString(original) + "\n";
        const Outcome o = run({"--list", root});
        EXPECT_EQ(o.code, 0) << o.err.toStdString();
        EXPECT_EQ(o.out, expected);
        if (card.companions > 1)
            EXPECT_TRUE(o.err.contains(QString("%1 proxies and thumbnails left out").arg(card.companions)))
                << o.err.toStdString();
        else if (card.companions == 1)
            EXPECT_TRUE(o.err.contains("1 proxy or thumbnail left out")) << o.err.toStdString();
        else
            EXPECT_FALSE(o.err.contains("left out")) << o.err.toStdString();
    }
    // Clips past the search depth are not listed; where they are is said.
    QString deep = "deep";
    for (int i = 0; i < 9; ++i) deep += "/d";
    dir.mkpath(deep);
    copy("h264_aac.mp4", deep + "/far.mp4");
    const Outcome o = run({"--list", dir.filePath("deep")});
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(o.err.contains("more than 8 folders deep")) << o.err.toStdString();
    EXPECT_TRUE(o.err.contains(deep)) << o.err.toStdString();
}

// Outputs go into the output folder (made when missing); a re-run with
// --skip-existing leaves out what is there, and a missing path still fails it.
TEST_F(Cli, OutputFolderAndSkipExisting) {
    copy("h264_aac.mp4", "clip.mp4");
    copy("h264_aac.mp4", "other.mp4");
    const QString out = dir.filePath("out/sub");
    const Outcome first = run({"--json", "-o", "out/sub", "clip.mp4", "gone.mp4"});
    EXPECT_EQ(first.code, 1) << first.err.toStdString();
    EXPECT_TRUE(first.err.contains("no such file or folder: gone.mp4")) << first.err.toStdString();
    auto lines = jsonLines(first.out);
    ASSERT_EQ(lines.size(), 2u) << first.out.toStdString();
    EXPECT_EQ(lines[0]["status"], "failed");  // gone.mp4, said at once
    EXPECT_EQ(lines[1]["status"], "converted");
    EXPECT_EQ(lines[1]["output"], (out + "/clip_color.mov").toStdString());
    EXPECT_GT(QFile(out + "/clip_color.mov").size(), 1000);
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"clip_color.mov"});
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "other.mp4"}));

    const Outcome again = run({"--json", "--skip-existing", "--output-dir", out, "clip.mp4", "other.mp4"});
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    lines = jsonLines(again.out);
    ASSERT_EQ(lines.size(), 2u) << again.out.toStdString();
    EXPECT_EQ(lines[0], (nlohmann::json{{"path", dir.filePath("clip.mp4").toStdString()},
                                        {"status", "skipped"},
                                        {"output", (out + "/clip_color.mov").toStdString()}}));
    EXPECT_EQ(lines[1]["status"], "converted");
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden), (QStringList{"clip_color.mov", "other_color.mov"}));

    const Outcome text = run({"--skip-existing", "-o", out, tmp.path()});
    EXPECT_EQ(text.code, 0) << text.err.toStdString();
    EXPECT_EQ(text.out, "clip.mp4: skipped, out/sub/clip_color.mov exists\n"
                        "other.mp4: skipped, out/sub/other_color.mov exists\n"
                        "0 converted, 0 failed, 2 skipped\n");
}

// --overwrite replaces the existing <name>_color.mov instead of writing a
// _2 copy, in one step: while the run goes on the old file stays whole.
TEST_F(Cli, OverwriteReplacesTheOutputInOneStep) {
    copy("h264_aac.mp4", "clip.mp4");
    ASSERT_EQ(run({"-q", "clip.mp4"}).code, 0);
    const QString output = dir.filePath("clip_color.mov");
    struct stat before {};
    ASSERT_EQ(::stat(output.toLocal8Bit().constData(), &before), 0);

    QProcess process;
    prepare(process, {"--json", "--overwrite", "clip.mp4"});
    int looks = 0;
    while (process.state() != QProcess::NotRunning) {
        struct stat now {};
        // Until it is replaced the name holds the old file, complete.
        if (::stat(output.toLocal8Bit().constData(), &now) == 0 && now.st_ino == before.st_ino) {
            EXPECT_EQ(now.st_size, before.st_size);
            ++looks;
        }
        process.waitForFinished(5);
    }
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_GT(looks, 0);
    const auto lines = jsonLines(QString::fromUtf8(process.readAllStandardOutput()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["output"], output.toStdString());
    struct stat after {};
    ASSERT_EQ(::stat(output.toLocal8Bit().constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_GT(after.st_size, 1000);
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "clip_color.mov"}));

    // Another source of the same name never replaces this one's movie.
    dir.mkpath("card");
    copy("h264_aac.mp4", "card/clip.mp4");
    EXPECT_EQ(run({"-q", "--overwrite", "-o", ".", "card/clip.mp4"}).code, 0);
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "clip_color.mov", "clip_color_2.mov"}));
    struct stat kept {};
    ASSERT_EQ(::stat(output.toLocal8Bit().constData(), &kept), 0);
    EXPECT_EQ(kept.st_ino, after.st_ino);
}

// --threads takes the place of KOLVEX_THREADS: the pools are made for that
// many CPUs (counted as the program's threads while it encodes).
TEST_F(Cli, ThreadsOptionSetsTheCpusUsed) {
    if (get_nprocs() < 4) GTEST_SKIP() << "fewer than four CPUs";
    copy("h264_aac.mp4", "clip.mp4");
    auto threads = [&](const QStringList& args, const QString& env) {
        QProcess process;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("KOLVEX_THREADS");
        e.remove("SLURM_CPUS_PER_TASK");
        if (!env.isEmpty()) e.insert("KOLVEX_THREADS", env);
        process.setProcessEnvironment(e);
        process.setWorkingDirectory(tmp.path());
        process.setReadChannel(QProcess::StandardError);
        process.start(KOLVEX_CLI, args + QStringList{"--overwrite", "clip.mp4"});
        QByteArray err;
        while (!err.contains("Step 2 of 2") && process.waitForReadyRead(60000)) err += process.readAllStandardError();
        const int count = int(QDir(QString("/proc/%1/task").arg(process.processId()))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                  .size());
        EXPECT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
        return count;
    };
    const int one = threads({"--threads", "1"}, "");
    const int four = threads({"--threads", "4"}, "1");  // the option wins over the variable
    EXPECT_GE(four - one, 4) << one << " threads with 1 CPU, " << four << " with 4";
    EXPECT_LE(std::abs(threads({}, "1") - one), 1);
}

// Sources of one name (two cards' C0001.MP4 into one folder, an .mp4 beside a
// .mov) each get a movie of their own under the next free name, and a re-run
// with --skip-existing finds each source's own movie and converts nothing.
TEST_F(Cli, SourcesOfOneNameConvertOnceEach) {
    dir.mkpath("day1");
    dir.mkpath("day2");
    const QStringList sources = {copy("h264_aac.mp4", "day1/C0001.MP4"), copy("h264_aac.mp4", "day2/C0001.MP4"),
                                 copy("h264_aac.mp4", "IMG_0001.mp4"), copy("h264_aac.mp4", "IMG_0001.mov")};
    auto outputs = [&](const Outcome& o, const std::string& status) {
        std::map<std::string, std::string> made;
        for (const nlohmann::json& line : jsonLines(o.out)) {
            EXPECT_EQ(line["status"], status) << line.dump();
            made[line["path"]] = line["output"];
        }
        return made;
    };
    const QStringList cards = {"--json", "--skip-existing", "-o", "out", "day1", "day2"};
    const QStringList pair = {"--json", "--skip-existing", "IMG_0001.mp4", "IMG_0001.mov"};
    std::map<std::string, std::string> first = outputs(run(cards), "converted");
    first.merge(outputs(run(pair), "converted"));
    std::set<std::string> names;
    for (const auto& [source, output] : first) names.insert(QFileInfo(QString::fromStdString(output)).fileName().toStdString());
    EXPECT_EQ(first.size(), 4u);
    EXPECT_EQ(names, (std::set<std::string>{"C0001_color.mov", "C0001_color_2.mov", "IMG_0001_color.mov",
                                            "IMG_0001_color_2.mov"}));
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files | QDir::Hidden).size(), 2);

    std::map<std::string, std::string> again = outputs(run(cards), "skipped");
    again.merge(outputs(run(pair), "skipped"));
    EXPECT_EQ(again, first);
    EXPECT_EQ(run({"--list", "--skip-existing", "-o", "out", "day1", "day2"}).out, "");
}

// --list prints what a run would convert, after folder expansion and skipping,
// as absolute paths (NUL-ended with -0, for names holding a newline), and
// converts and creates nothing.
TEST_F(Cli, ListsWhatARunWouldConvert) {
    const QString a = copy("h264_aac.mp4", "a.mp4");
    const QString odd = copy("h264_aac.mp4", "two\nlines.mov");
    copy("h264_aac.mp4", "a_color.mov");  // an output of ours: never a source
    QFile(dir.filePath("notes.txt")).open(QIODevice::WriteOnly);
    dir.mkpath("done");
    copy("h264_aac.mp4", "done/a_color.mov");  // a movie of that name, but not made from a.mp4

    const QStringList before = files();
    struct Case {
        QStringList args;
        int code;
        QString out;
    };
    const Case cases[] = {
        {{"--list", tmp.path()}, 0, a + "\n" + odd + "\n"},
        {{"--list", "-0", "a.mp4", tmp.path()}, 0, a + '\0' + odd + '\0'},
        {{"--list", "-0", "--skip-existing", "-o", "done", tmp.path()}, 0, a + '\0' + odd + '\0'},
        {{"--list", "--skip-existing", "-o", "new/folder", "a.mp4"}, 0, a + "\n"},
        {{"--list", "a.mp4", "missing.mp4"}, 1, a + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome o = run(c.args);
        EXPECT_EQ(o.code, c.code) << o.err.toStdString();
        EXPECT_EQ(o.out, c.out);
    }
    EXPECT_EQ(files(), before);
    EXPECT_FALSE(dir.exists("new"));
    EXPECT_EQ(run({"-0", "a.mp4"}).code, 2);  // -0 only with --list
}

// Progress goes to stderr, a line at most every 10 %; stdout holds the
// findings and the result only.
TEST_F(Cli, ProgressOnStderrWithoutATerminal) {
    copy("h264_aac.mp4", "clip.mp4");
    const Outcome o = run({"clip.mp4"});
    ASSERT_EQ(o.code, 0) << o.err.toStdString();
    EXPECT_TRUE(o.out.startsWith("clip.mp4\n  camera: ")) << o.out.toStdString();
    EXPECT_TRUE(o.out.endsWith("\n\nclip.mp4: written to clip_color.mov\n1 converted, 0 failed, 0 skipped\n"))
        << o.out.toStdString();
    EXPECT_FALSE(o.out.contains("Step"));
    EXPECT_FALSE(o.err.contains('\r'));
    const QStringList progress = o.err.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(progress.size(), 3) << o.err.toStdString();
    EXPECT_LE(progress.size(), 11) << o.err.toStdString();
    EXPECT_EQ(progress.first(), "[1/1] clip.mp4: Step 1 of 2 · Reading the light");
    EXPECT_EQ(progress.filter(QRegularExpression(R"(^\[1/1\] clip\.mp4: Step [12] of 2 · )")), progress);
    EXPECT_FALSE(progress.filter(QRegularExpression(R"(Step 2 of 2 · Correcting colours · \d+ %)")).isEmpty());
    EXPECT_EQ(files(), (QStringList{"clip.mp4", "clip_color.mov"}));

    // --quiet: nothing but errors; --verbose: the plan's measurements too.
    const Outcome quiet = run({"-q", "clip.mp4", "notes.txt"});
    EXPECT_EQ(quiet.code, 1);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "kolvex-color-cli: no such file or folder: notes.txt\n");
    const Outcome verbose = run({"-v", "clip.mp4"});
    EXPECT_EQ(verbose.code, 0);
    EXPECT_TRUE(QRegularExpression("\nt 0\\.0  wb [\\d. ]+ ex ").match(verbose.err).hasMatch()) << verbose.err.toStdString();
    EXPECT_FALSE(verbose.out.contains("wb "));
}

// On a terminal, one line redrawn in place on stderr, wiped for each result;
// with several clips in flight, one line for the whole batch.
TEST_F(Cli, OneLiveLineOnATerminal) {
    copy("h264_aac.mp4", "clip.mp4");
    copy("h264_aac.mp4", "other.mp4");
    // script(1) gives the program a terminal; its output is what the terminal got.
    const Outcome o = runProgram("script", {"-qec", QString(KOLVEX_CLI) + " -j 1 clip.mp4 other.mp4", "/dev/null"});
    ASSERT_EQ(o.code, 0) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains("\r\033[K[1/2] clip.mp4: Step 1 of 2 · Reading the light")) << o.out.toStdString();
    EXPECT_TRUE(o.out.contains(QRegularExpression(R"(\r\033\[K\[2/2\] other\.mp4: Step 2 of 2 · Correcting colours · \d+ %)")));
    EXPECT_TRUE(o.out.contains("\r\033[Kclip.mp4: written to clip_color.mov\r\n")) << o.out.toStdString();
    // Progress never ends a line of its own.
    EXPECT_FALSE(o.out.contains(QRegularExpression(R"(\d %[^\r]*\r?\n)"))) << o.out.toStdString();

    for (const char* name : {"clip_color.mov", "other_color.mov"}) QFile::remove(dir.filePath(name));
    const Outcome both = runProgram("script", {"-qec", QString(KOLVEX_CLI) + " -j 2 clip.mp4 other.mp4", "/dev/null"});
    ASSERT_EQ(both.code, 0) << both.out.toStdString();
    EXPECT_TRUE(both.out.contains(QRegularExpression(R"(\r\033\[K\[1–2/2\] 2 clips at once · \d+ %)")))
        << both.out.toStdString();
    // The outcomes in the batch's order, whichever ended first.
    const qsizetype first = both.out.indexOf("clip.mp4: written to"), second = both.out.indexOf("other.mp4: written to");
    EXPECT_GE(first, 0);
    EXPECT_GT(second, first);
}

// Every thread of a conversion stays on the CPUs the program was given, the
// encoder's too (x265 moves its workers onto their whole NUMA node).
TEST_F(Cli, ThreadsStayOnTheCpusGiven) {
    if (get_nprocs_conf() < 2) GTEST_SKIP() << "one CPU: no thread can leave it";
    cpu_set_t mine;
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    int cpu = CPU_SETSIZE - 1;
    while (!CPU_ISSET(cpu, &mine)) --cpu;
    const QString clips[] = {copy("h264_aac.mp4", "a.mp4"), copy("h264_aac.mp4", "b.mp4")};
    QProcess process;
    process.setReadChannel(QProcess::StandardError);
    prepare(process, {"-c", QString::number(cpu), KOLVEX_CLI, clips[0], clips[1]}, "taskset");
    QByteArray err;
    while (!err.contains("Step 2 of 2") && process.waitForReadyRead(60000)) err += process.readAllStandardError();
    ASSERT_TRUE(err.contains("Step 2 of 2")) << err.toStdString();
    // The encoder is open once the second pass reports.
    QDir tasks(QString("/proc/%1/task").arg(process.processId()));
    std::set<QString> allowed;
    int threads = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + "/status"));
        if (!status.open(QIODevice::ReadOnly)) continue;  // a thread that ended meanwhile
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Cpus_allowed_list:")) {
                allowed.insert(QString(line.mid(18)).trimmed());
                ++threads;
            }
    }
    ASSERT_TRUE(process.waitForFinished(300000));
    EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
    EXPECT_GT(threads, 3);  // the program's, the grade's and the encoder's
    EXPECT_EQ(allowed, std::set<QString>{QString::number(cpu)});
}

// A signal stops the conversion under way: its file is not left behind.
TEST_F(Cli, SignalStopsCleanly) {
    for (const auto& [signo, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signo);
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden)) dir.remove(name);
        QStringList sources;
        for (int i = 1; i <= 4; ++i) sources << copy("h264_aac.mp4", QString("clip%1.mp4").arg(i));
        QProcess process;
        process.setReadChannel(QProcess::StandardError);
        prepare(process, {tmp.path()});
        QByteArray out;
        while (!out.contains("Step 2 of 2") && process.waitForReadyRead(60000)) out += process.readAllStandardError();
        ASSERT_TRUE(out.contains("Step 2 of 2")) << out.toStdString();
        ::kill(pid_t(process.processId()), signo);
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), code);
        QStringList outputs = files();
        for (const QString& s : sources) outputs.removeAll(QFileInfo(s).fileName());
        EXPECT_LT(outputs.size(), 4);
        for (const QString& name : outputs) EXPECT_TRUE(QRegularExpression("^clip\\d_color\\.mov$").match(name).hasMatch()) << name.toStdString();
    }
}

}  // namespace
