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

// Each saved input goes through every harness in a child of its own (this
// program, filtered to OneSavedInput), killed past 1 GiB of resident memory:
// an input that once exhausted memory fails the test, not the machine.
TEST(FuzzRegressions, EveryHarnessOnEverySavedInput) {
    const std::vector<fs::path> files = inputs();
    ASSERT_FALSE(files.empty()) << "neither " KOLVEX_BAD_FIXTURES " nor KOLVEX_MEDIA holds any file";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        setenv("KOLVEX_SAVED_INPUT", file.c_str(), 1);
        ProcessOptions watched;
        watched.memoryLimitMb = 1024;
        const ProcessResult p = runProcess({self, "--gtest_filter=FuzzRegressions.OneSavedInput"}, cliTimeoutMs, watched);
        unsetenv("KOLVEX_SAVED_INPUT");
        EXPECT_FALSE(p.timedOut);
        EXPECT_FALSE(p.killedForMemory) << "past 1 GiB of resident memory";
        EXPECT_EQ(p.signal, 0) << p.err;
        EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
    }
}

// The child's part of the test above: the input named by KOLVEX_SAVED_INPUT.
TEST(FuzzRegressions, OneSavedInput) {
    const char* input = std::getenv("KOLVEX_SAVED_INPUT");
    if (!input) GTEST_SKIP() << "run by EveryHarnessOnEverySavedInput, one input at a time";
    const std::pair<const char*, std::string (*)(const uint8_t*, size_t)> harnesses[] = {
        {"scan window", fuzz::scanWindowInput},
        {"clip info", fuzz::clipInfoInput},
        {"scene guess", fuzz::sceneGuessInput},
        {"movie", fuzz::movieInput},
        {"boxes", fuzz::boxesInput},
        {"camera data", fuzz::recordingInput},
    };
    const std::string bytes = readFile(input);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    for (const auto& [name, harness] : harnesses) {
        SCOPED_TRACE(name);
        EXPECT_EQ(harness(data, bytes.size()), "");
    }
}

// An "index bomb": a few kilobytes whose sample tables claim millions of
// samples (10 tracks of 20 million in the saved file, five tracks of 20
// million outside any moov in another; a fragment's run of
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
    // (file, whether its bytes name a camera: the fuzzed one carries a Sony text)
    const std::pair<fs::path, bool> bombs[] = {
        {fs::path(KOLVEX_BAD_FIXTURES) / "index-bomb-10-tracks-20m-samples.mp4", false},
        {fs::path(KOLVEX_BAD_FIXTURES) / "tracks-outside-any-moov.mp4", true},
        {runBomb, false},
    };
    for (const auto& [bomb, namesACamera] : bombs) {
        SCOPED_TRACE(bomb.filename().string());
        // In a watched child first: the second took 7 GB before it was refused.
        const CliRun run = runCli(dir.path(), {"--output-dir", dir.path().string(), bomb.string()});
        expectCleanEnd(run.process);
        ASSERT_EQ(run.items.size(), 1u) << run.process.out << run.process.err;
        EXPECT_NE(run.items[0].value("error", std::string()).find("describes more samples than the file holds"),
                  std::string::npos)
            << run.items[0].dump();
        if (HasFailure()) return;
        // Its analysis reads no stream: the defaults, but for what the texts say.
        const ClipInfo info = readClipInfo(bomb.string());
        EXPECT_FALSE(info.hdr || info.prores);
        if (!namesACamera) {
            EXPECT_EQ(info, ClipInfo{});
        }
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
