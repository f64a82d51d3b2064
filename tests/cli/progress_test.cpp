// SPDX-License-Identifier: GPL-3.0-or-later
// The progress line's contents and pace, on a made-up clock.
#include <gtest/gtest.h>

#include <QString>

#include "cli/progress.h"

namespace kolvex::cli {
namespace {

using Clock = ProgressMeter::Clock;

Clock::time_point at(double seconds) {
    return Clock::time_point{} + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Speed and time left are those of the step under way, from its first report.
TEST(ProgressMeter, SpeedAndTimeLeftOfTheStepUnderWay) {
    ProgressMeter meter(2, 14, "clip.mp4", 1000);
    struct Report {
        double seconds, fraction;
        const char* status;
        const char* line;
    };
    const Report reports[] = {
        {0, 0, "Step 1 of 2 · Reading the light", "[2/14] clip.mp4: Step 1 of 2 · Reading the light"},
        {0.5, 0.05, "Step 1 of 2 · Reading the light · 20 %",  // too soon to tell
         "[2/14] clip.mp4: Step 1 of 2 · Reading the light · 20 %"},
        // 40 % of 1000 frames in 2 s; 0.9 of the whole left at 0.05 a second.
        {2, 0.1, "Step 1 of 2 · Reading the light · 40 %",
         "[2/14] clip.mp4: Step 1 of 2 · Reading the light · 40 % · 200 fps · 0:18 left"},
        {2.5, 0.25, "Step 2 of 2 · Correcting colours · 0 %", "[2/14] clip.mp4: Step 2 of 2 · Correcting colours · 0 %"},
        // 50 % of the frames in 10 s.
        {12.5, 0.625, "Step 2 of 2 · Correcting colours · 50 %",
         "[2/14] clip.mp4: Step 2 of 2 · Correcting colours · 50 % · 50 fps · 0:10 left"},
    };
    for (const Report& r : reports) {
        meter.update(r.fraction, r.status, at(r.seconds));
        EXPECT_EQ(meter.line(), r.line);
    }

    ProgressMeter slow(1, 1, "long.mov", 0);  // frame count unknown: no speed
    slow.update(0.25, "Step 2 of 2", at(0));
    slow.update(0.26, "Step 2 of 2", at(100));
    EXPECT_EQ(slow.line(), "[1/1] long.mov: Step 2 of 2 · 2:03:20 left");
}

// Without a terminal: the first report, then one 10 % or 10 s after the last line.
TEST(ProgressMeter, LinesAtMostEveryTenthOrTenSeconds) {
    ProgressMeter meter(1, 1, "clip.mp4", 100);
    struct Report {
        double seconds, fraction;
        bool due;
    };
    const Report reports[] = {
        {0, 0, true},     {1, 0.05, false}, {2, 0.099, false}, {3, 0.1, true},
        {12, 0.15, false}, {13.5, 0.16, true}, {14, 0.2, false}, {15, 0.27, true},
    };
    for (const Report& r : reports) {
        SCOPED_TRACE(r.seconds);
        meter.update(r.fraction, "Step", at(r.seconds));
        EXPECT_EQ(meter.due(), r.due);
    }
}

// On a narrow terminal the name gives way in its middle, then wholly, then
// the speed and the step's words; the percent and the time left stay.
TEST(ProgressMeter, FitsTheTerminal) {
    ProgressMeter meter(2, 14, "a-very-long-name-of-a-clip-from-the-card.mp4", 1000);
    meter.update(0.25, "Step 2 of 2 · Correcting colours · 0 %", at(0));
    meter.update(0.5, "Step 2 of 2 · Correcting colours · 33 %", at(10));
    const std::string full = meter.line();
    EXPECT_EQ(full, "[2/14] a-very-long-name-of-a-clip-from-the-card.mp4: Step 2 of 2 · Correcting colours · 33 % · "
                    "33 fps · 0:20 left");
    struct Case {
        std::size_t columns;
        const char* line;
    };
    const Case cases[] = {
        {200, full.c_str()},
        {82, "[2/14] a-very…rd.mp4: Step 2 of 2 · Correcting colours · 33 % · 33 fps · 0:20 left"},
        {70, "[2/14] Step 2 of 2 · Correcting colours · 33 % · 33 fps · 0:20 left"},
        {60, "[2/14] Step 2 of 2 · Correcting colours · 33 % · 0:20 left"},
        {30, "[2/14] 33 % · 0:20 left"},
        {10, "[2/14] 33 "},
    };
    for (const Case& c : cases) {
        const std::string line = meter.line(c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LE(QString::fromStdString(line).size(), qsizetype(c.columns));
    }
}

}  // namespace
}  // namespace kolvex::cli
