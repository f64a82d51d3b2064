// SPDX-License-Identifier: GPL-3.0-or-later
// The fuzz harnesses over the inputs that once broke them (tests/fixtures/bad)
// and over every real camera file: no crash, no leak, no broken promise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "analysis/clip_info.h"
#include "harness.h"
#include "cli_run.h"
#include "hostile.h"
#include "media.h"
#include "platform/asset.h"
#include "platform/boxes.h"
#include "platform/error.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs() {
    std::vector<fs::path> files;
    const char* media = std::getenv("KOLVEX_MEDIA");
    for (const char* dir : {KOLVEX_BAD_FIXTURES, media}) {
        if (!dir || !fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryHarnessOnEverySavedInput) {
    const std::vector<fs::path> files = inputs();
    ASSERT_FALSE(files.empty()) << "neither " KOLVEX_BAD_FIXTURES " nor KOLVEX_MEDIA holds any file";
    const std::pair<const char*, std::string (*)(const uint8_t*, size_t)> harnesses[] = {
        {"scan window", fuzz::scanWindowInput},
        {"clip info", fuzz::clipInfoInput},
        {"scene guess", fuzz::sceneGuessInput},
        {"movie", fuzz::movieInput},
        {"boxes", fuzz::boxesInput},
        {"camera data", fuzz::recordingInput},
    };
    for (const fs::path& file : files) {
        const std::string bytes = readFile(file);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        for (const auto& [name, harness] : harnesses) {
            SCOPED_TRACE(file.filename().string() + ", " + name);
            EXPECT_EQ(harness(data, bytes.size()), "");
        }
    }
}

// An "index bomb": a few kilobytes whose sample tables claim millions of
// samples (10 tracks of 20 million in the saved file; a fragment's run of
// 100 million in a copy of a fragmented clip). libavformat would allocate an
// index entry for each before reading one (13 GB and 2 minutes for the saved
// file); such a file is refused before it is opened, and its analysis falls
// back to the defaults. The clip it was made from opens as before.
TEST(IndexBombs, RefusedBeforeTheirIndexIsBuilt) {
    const char* clips = std::getenv("KOLVEX_CLIPS");
    ASSERT_TRUE(clips);
    std::string fragmented = readFile(fs::path(clips) / "fragmented.mp4");
    EXPECT_NO_THROW(openAsset((fs::path(clips) / "fragmented.mp4").string()));
    const size_t trun = fragmented.find("trun");
    ASSERT_NE(trun, std::string::npos);
    for (int i = 0; i < 4; ++i) fragmented[trun + 8 + size_t(i)] = "\x05\xf5\xe1\x00"[i];  // 100 million, after version and flags
    TempDir dir;
    const fs::path runBomb = dir.path() / "run-bomb.mp4";
    writeFile(runBomb, fragmented);
    for (const fs::path& bomb : {fs::path(KOLVEX_BAD_FIXTURES) / "index-bomb-10-tracks-20m-samples.mp4", runBomb}) {
        SCOPED_TRACE(bomb.filename().string());
        try {
            openAsset(bomb.string());
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_NE(e.description().find("describes more samples than the file holds"), std::string::npos)
                << e.description();
        }
        EXPECT_EQ(readClipInfo(bomb.string()), ClipInfo{});
    }
}

// The indexes of the movies open at once share a quarter of the memory
// budget: a file that claims a million samples (and holds a byte for each)
// is read with the usual budget, and refused when the budget is 64 MiB.
TEST(IndexBombs, IndexesOpenAtOnceStayWithinTheBudget) {
    std::string m = readFile(shortClip());
    const auto stsz = findBoxes(m, "moov/trak/mdia/minf/stbl/stsz");
    ASSERT_FALSE(stsz.empty());
    boxes::writeU32(m, stsz.front().body() + 4, 1);  // every sample one byte
    boxes::writeU32(m, stsz.front().body() + 8, 1000000);
    const size_t padding = m.size();
    m += std::string(8 + 1000000, '\0');  // a free box of a million bytes
    boxes::writeU32(m, padding, 8 + 1000000);
    m.replace(padding + 4, 4, "free");
    TempDir dir;
    writeFile(dir.path() / "claims.mp4", m);
    auto error = [&] {
        const CliRun run = runCli(dir.path(), {"claims.mp4"});
        return run.items.size() == 1 ? run.items[0].value("error", std::string()) : std::string("no result");
    };
    EXPECT_EQ(error().find("is too large to read now"), std::string::npos);
    setenv("KOLVEX_MEMORY_BUDGET", "64", 1);
    const std::string refused = error();
    unsetenv("KOLVEX_MEMORY_BUDGET");
    EXPECT_NE(refused.find("The index of"), std::string::npos) << refused;
    EXPECT_NE(refused.find("is too large to read now"), std::string::npos) << refused;
}

}  // namespace
}  // namespace kolvex::test
