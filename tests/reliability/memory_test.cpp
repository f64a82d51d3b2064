// SPDX-License-Identifier: GPL-3.0-or-later
// Memory bounded by frame size: with a small budget (KOLVEX_MEMORY_BUDGET) a
// conversion keeps fewer pictures in flight, and a clip that fits not even
// then is refused before any work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "cli_run.h"
#include "platform/cpu_budget.h"
#include "hostile.h"
#include "job/pipeline_sizing.h"
#include "media.h"
#include "platform/asset.h"
#include "snapshot.h"

namespace kolvex::test {
namespace {

namespace fs = std::filesystem;

// kolvex-color-cli --json CLIP with this budget (MiB), the stage report on stderr.
CliRun convertWithBudget(const fs::path& dir, double mib) {
    setenv("KOLVEX_MEMORY_BUDGET", std::to_string(mib).c_str(), 1);
    setenv("KOLVEX_STAGE_TIMES", "1", 1);
    CliRun run = runCli(dir, {"clip.mp4"});
    unsetenv("KOLVEX_MEMORY_BUDGET");
    unsetenv("KOLVEX_STAGE_TIMES");
    return run;
}

TEST(Memory, SmallBudgetMeansFewerPicturesInFlightOrARefusal) {
    const AssetInfo asset = openAsset(shortClip().string());
    const VideoTrack& track = asset.videoTracks.at(0);
    const int w = track.naturalWidth, h = track.naturalHeight;
    // The leanest sizing's estimate, and a budget just above it that the next
    // one up does not fit (the CLI sees the same CPUs as this test).
    uint64_t lean = 0;
    for (uint64_t b = 1 << 20;; b += 1 << 20)
        if (const auto s = sizePipeline(w, h, true, availableCpus(), b)) {
            lean = b;
            ASSERT_GE(s->encoderBFrames, 0) << "not the leanest sizing";
            break;
        }
    const double leanMib = double(lean) / (1 << 20);

    TempDir dir;
    fs::copy_file(shortClip(), dir / "clip.mp4");
    const Snapshot before = snapshot(dir.path());
    const CliRun refused = convertWithBudget(dir.path(), leanMib - 2);
    expectCleanEnd(refused.process);
    EXPECT_EQ(refused.process.exitCode, 1);
    ASSERT_EQ(refused.items.size(), 1u);
    EXPECT_EQ(refused.items[0].value("error", std::string()), tooLargeText(w, h)) << refused.items[0].dump();
    EXPECT_EQ(refused.process.err.find("first pass"), std::string::npos);  // no work was done
    EXPECT_EQ(added(before, snapshot(dir.path())), std::vector<std::string>{});

    const CliRun lean1 = convertWithBudget(dir.path(), leanMib);
    expectCleanEnd(lean1.process);
    EXPECT_EQ(lean1.process.exitCode, 0) << lean1.process.err;
    EXPECT_NE(lean1.process.err.find("x265 frame threads 1, lookahead 2, B-frames 1"), std::string::npos)
        << lean1.process.err;
    EXPECT_NEAR(movieSeconds(dir / "clip_color.mov"), asset.duration, 0.1);
}

}  // namespace
}  // namespace kolvex::test
