// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of one file's conversion as the command line shows it: the
// file's number in the batch, the job's status (step and percent), frames per
// second and the time left.
#pragma once

#include <chrono>
#include <string>

namespace kolvex::cli {

// Without a terminal, whether a report gets a line of its own: the first
// does, then one 10 % or 10 s after the last line that got one. Counts the
// line as written when it answers true.
class LinePace {
public:
    bool due(double fraction, std::chrono::steady_clock::time_point now);

private:
    bool written_ = false;
    double writtenFraction_ = 0;
    std::chrono::steady_clock::time_point writtenAt_{};
};

class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    // number: the file's place in the batch, 1 to count; frames: the clip's
    // frame count (0 when unknown: no frames per second then).
    ProgressMeter(int number, int count, std::string name, double frames);

    // One report of the job: its fraction (0 to 1) and status text.
    void update(double fraction, const std::string& status, Clock::time_point now);

    // "[2/14] clip.mp4: Step 2 of 2 · Correcting colours · 43 % · 57 fps ·
    // 0:12 left", at most `columns` characters (0: no limit; the name gives
    // way first). Speed and time left appear once a step has run for a second.
    std::string line(std::size_t columns = 0) const;

    // Without a terminal, whether the last update gets a line (LinePace).
    bool due() { return pace_.due(fraction_, now_); }

private:
    int number_, count_;
    std::string name_;
    double frames_;
    double fraction_ = 0;
    std::string status_;
    Clock::time_point now_{};
    int step_ = -1;                      // 0: first pass, 1: second pass
    Clock::time_point stepStart_{};
    double stepStartFraction_ = 0;
    LinePace pace_;
};

// The progress of a batch with several clips in flight: "[3–5/14] 3 clips at
// once · 42 % · 3:10 left", the places of the first and the last clip in
// flight, the whole batch's percent and its time left at the pace since the
// first update (once that has run for a second).
class BatchMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit BatchMeter(int count) : count_(count) {}

    // first, last: places in the batch (1 to count); inFlight: how many;
    // fraction: of the whole batch (finished clips whole, the others by their own).
    void update(int first, int last, int inFlight, double fraction, Clock::time_point now);
    // At most `columns` characters (0: no limit).
    std::string line(std::size_t columns = 0) const;
    bool due() { return pace_.due(fraction_, now_); }

private:
    int count_;
    int first_ = 0, last_ = 0, inFlight_ = 0;
    double fraction_ = 0, startFraction_ = 0;
    Clock::time_point now_{}, start_{};
    bool started_ = false;
    LinePace pace_;
};

}  // namespace kolvex::cli
