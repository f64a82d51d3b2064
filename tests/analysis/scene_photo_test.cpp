// SPDX-License-Identifier: GPL-3.0-or-later
// The scene guess on real pictures: the labelled photo set (clips made from
// photographs that Debian packages ship, tests/fixtures/photos.tsv) and the
// real camera files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/scene_guess.h"
#include "analysis/support.h"

namespace kolvex {
namespace {

namespace fs = std::filesystem;

struct Photo {
    std::string name, label, part;
};

std::vector<Photo> readList() {
    std::vector<Photo> photos;
    std::ifstream in(KOLVEX_PHOTO_LIST);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Photo p;
        std::getline(fields, p.name, '\t');
        std::getline(fields, p.label, '\t');
        std::getline(fields, p.part, '\t');
        photos.push_back(p);
    }
    return photos;
}

// Per part and label: how many clips, and how many were guessed snow.
struct Count {
    int clips = 0, snow = 0;
};

TEST(ScenePhotoSet, SnowIsFoundAndPaleScenesAreNotCalledSnow) {
    const std::string clips = test::envDir("KOLVEX_CLIPS");
    if (clips.empty()) GTEST_SKIP() << "KOLVEX_CLIPS is not set";
    const std::vector<Photo> photos = readList();
    ASSERT_GE(photos.size(), 40u);

    std::map<std::string, std::map<std::string, Count>> counts;  // part → label → count
    for (const Photo& p : photos) {
        const fs::path path = fs::path(clips) / "photos" / (p.name + ".mp4");
        ASSERT_TRUE(fs::exists(path)) << path << " (made by the make_photo_clips test)";
        const SceneGuess guess = guessScene(path);
        const bool snow = guess.scene == Scene::snow;
        Count& c = counts[p.part][p.label];
        ++c.clips;
        c.snow += snow;
        std::printf("  %-6s %-9s %-18s %5.3f %s%s\n", p.part.c_str(), p.label.c_str(), p.name.c_str(),
                    guess.snowShare, snow ? "snow" : "everyday",
                    snow != (p.label == "snow") ? "   <- wrong" : "");
    }
    // The figures of each part, then the targets on the whole set: at least 5
    // in 6 snowy scenes found, at most 1 in 6 bright or ordinary scenes called
    // snow. (The held-out part is too small to hold them alone: one miss among
    // its five snowy scenes is already below 5 in 6.)
    Count all[3];
    for (const char* part : {"tuned", "held"}) {
        const Count snow = counts[part]["snow"], bright = counts[part]["bright"], ordinary = counts[part]["ordinary"];
        std::printf("%s: snow %d/%d found, bright %d/%d and ordinary %d/%d called snow\n", part, snow.snow,
                    snow.clips, bright.snow, bright.clips, ordinary.snow, ordinary.clips);
        int k = 0;
        for (const Count& c : {snow, bright, ordinary}) all[k].clips += c.clips, all[k++].snow += c.snow;
    }
    ASSERT_GE(all[0].clips, 6);
    ASSERT_GE(all[1].clips, 6);
    ASSERT_GE(all[2].clips, 6);
    EXPECT_GE(6 * all[0].snow, 5 * all[0].clips);
    EXPECT_LE(6 * all[1].snow, all[1].clips);
    EXPECT_LE(6 * all[2].snow, all[2].clips);
}

// Real camera files with bright, pale pictures and no snow: a white wall
// panel, an overcast sky over a roof, a coast, a person in an office.
TEST(ScenePhotoSet, PaleCameraClipsAreEveryday) {
    const std::string media = test::envDir("KOLVEX_MEDIA");
    if (media.empty()) GTEST_SKIP() << "KOLVEX_MEDIA is not set";
    for (const char* name : {"android12-h264-4k60-rot90.mp4", "iphone14pro-hevc-hlg-dv84-rot90.mov",
                             "gopro-hero5-karma.mp4", "malformed-mdat-too-long.mp4"}) {
        const fs::path path = fs::path(media) / name;
        ASSERT_TRUE(fs::exists(path)) << path;
        const SceneGuess guess = guessScene(path);
        EXPECT_EQ(guess.scene, Scene::everyday) << name << " " << guess.snowShare;
    }
}

}  // namespace
}  // namespace kolvex
