// SPDX-License-Identifier: GPL-3.0-or-later
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "job/colour_job.h"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

// Checks the names colorOutputURL picks for an output against real files on disk. Each test gets
// its own empty folder, named after the process and removed afterwards; touch() puts a file into
// it and at() gives the full path of a name there. What exists in the folder decides the expected
// number.
class Naming : public testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kolvex-naming-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process number may have left, since a stray
        // file would shift the numbers.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void touch(const std::string& name) { std::ofstream(dir / name) << "x"; }
    std::string at(const std::string& name) { return (dir / name).string(); }
    fs::path dir;
};

TEST_F(Naming, SuffixAndExtension) {
    struct Case {
        std::string source, want;
    };
    const Case cases[] = {
        {"holiday.mp4", "holiday_color.mov"},
        {"a.b.mp4", "a.b_color.mov"},  // only the last extension goes
        {"clip.MP4", "clip_color.mov"},
        {"take.m4v", "take_color.mov"},
        {"noext", "noext_color.mov"},
    };
    // None of these sources exists on disk; the name is built from the path alone.
    for (const Case& c : cases) EXPECT_EQ(colorOutputURL(at(c.source)), at(c.want)) << c.source;
}

TEST_F(Naming, FirstFreeNameNeverAnExistingOne) {
    touch("holiday.mp4");
    touch("holiday_color.mov");
    touch("holiday_color_2.mov");
    EXPECT_EQ(colorOutputURL(at("holiday.mp4")), at("holiday_color_3.mov"));
    fs::create_directory(dir / "holiday_color_3.mov");  // a folder holds the name too
    EXPECT_EQ(colorOutputURL(at("holiday.mp4")), at("holiday_color_4.mov"));
}

TEST_F(Naming, EveryNameItGivesIsKnownAsAnOutput) {
    touch("clip.mp4");
    // The first round gives clip_color and the twelfth clip_color_12, so two-digit numbers are
    // covered too.
    for (int i = 1; i <= 12; ++i) {
        const fs::path made = colorOutputURL(at("clip.mp4"));
        EXPECT_TRUE(isColorOutputStem(made.stem().string())) << made;
        touch(made.filename().string());
    }
    EXPECT_EQ(fs::path(colorOutputURL(at("clip.mp4"))).filename(), "clip_color_13.mov");
}

TEST_F(Naming, GivenFolderReplacesTheSourceFolder) {
    fs::create_directory(dir / "out");
    touch("out/clip_color.mov");
    // The taken name lies in the given folder, so the search for a free one must look there.
    EXPECT_EQ(colorOutputURL("/elsewhere/clip.mov", (dir / "out").string()), at("out/clip_color_2.mov"));
}

}  // namespace
}  // namespace kolvex
