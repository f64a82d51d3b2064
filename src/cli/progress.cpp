// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/progress.h"

#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "job/colour_job.h"

namespace kolvex::cli {

namespace {

using Seconds = std::chrono::duration<double>;

// Where the characters of UTF-8 text begin (a terminal gives each a column
// here), and the text's size last.
std::vector<std::size_t> starts(const std::string& s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) at.push_back(i);
    // The extra end entry makes the vector one longer than the character count and gives last(s,
    // 0) a valid offset. "a…b" yields 0, 1, 4, 5, and empty text just 0.
    at.push_back(s.size());
    return at;
}

std::size_t characters(const std::string& s) { return starts(s).size() - 1; }

std::string first(const std::string& s, std::size_t n) {
    const auto at = starts(s);
    // Cuts only where a character starts, so no multi-byte character is split: first("a…b", 2)
    // ends at byte 4.
    return n + 1 >= at.size() ? s : s.substr(0, at[n]);
}

std::string last(const std::string& s, std::size_t n) {
    const auto at = starts(s);
    return n + 1 >= at.size() ? s : s.substr(at[at.size() - 1 - n]);
}

std::string clock(double seconds) {
    // Rounding to whole seconds comes before the split, so 59.6 reads 1:00 and not 0:60.
    const long s = std::lround(seconds);
    return s >= 3600 ? fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60)
                     : fmt::format("{}:{:02}", s / 60, s % 60);
}

}  // namespace

ProgressMeter::ProgressMeter(int number, int count, std::string name, double frames)
    : number_(number), count_(count), name_(std::move(name)), frames_(frames) {}

void ProgressMeter::update(double fraction, const std::string& status, Clock::time_point now) {
    const int step = fraction < ColourJob::firstPassShare ? 0 : 1;
    // line() measures speed from this baseline, so a new pass starts its own. step_ begins at -1,
    // which makes the first update set it too.
    if (step != step_) {
        step_ = step;
        stepStart_ = now;
        stepStartFraction_ = fraction;
    }
    fraction_ = fraction;
    status_ = status;
    now_ = now;
}

std::string ProgressMeter::line(std::size_t columns) const {
    // The status is "step words · NN %"; the percent and the time left stay
    // whatever the width: the name gives way first (in its middle, keeping
    // its start and end, then wholly), then the speed, then the step's words.
    std::string words = status_, percent;
    // Splits at the last separator, because the words may contain others: "Step 2 of 2 ·
    // Correcting colours · 43 %" leaves "43 %" as percent. A status without a final " %" stays
    // whole in words.
    if (const std::size_t dot = status_.rfind(" · "); dot != std::string::npos && status_.ends_with(" %")) {
        words = status_.substr(0, dot);
        percent = status_.substr(dot + std::string(" · ").size());
    }
    std::string fps, left;
    const double seconds = Seconds(now_ - stepStart_).count();
    const double done = fraction_ - stepStartFraction_;
    // Keeps both divisions below away from zero and waits for a second of data.
    if (step_ >= 0 && seconds >= 1 && done > 0) {
        const double share = step_ == 0 ? ColourJob::firstPassShare : 1 - ColourJob::firstPassShare;
        // done / share is the part of the current pass completed since its baseline: a quarter of
        // 1000 frames in 5 s gives 50 fps.
        if (frames_ > 0) fps = fmt::format("{:.0f} fps", done / share * frames_ / seconds);
        // Applies the current step's pace to all that remains of the job: from 0.5 to 0.6 in 10 s
        // leaves 0.4, shown as 0:40.
        left = clock((1 - fraction_) * seconds / done) + " left";
    }
    const std::string head = fmt::format("[{}/{}] ", number_, count_);
    auto compose = [&](const std::string& name, bool withWords, bool withFps) {
        std::string tail;
        for (const std::string* part : {withWords ? &words : nullptr, &percent, withFps ? &fps : nullptr, &left})
            if (part && !part->empty()) tail += (tail.empty() ? "" : " · ") + *part;
        return head + name + (name.empty() || tail.empty() ? "" : ": ") + tail;
    };
    const std::string full = compose(name_, true, true);
    if (columns == 0 || characters(full) <= columns) return full;
    const std::size_t others = characters(full) - characters(name_);
    // The comparison avoids unsigned wrap-around. A room of 10 becomes 4 characters, the ellipsis
    // and 5 more; below 5 the name is dropped.
    if (const std::size_t room = columns > others ? columns - others : 0; room >= 5)
        return compose(first(name_, (room - 1) / 2) + "…" + last(name_, room - 1 - (room - 1) / 2), true, true);
    for (const std::string& shorter : {compose("", true, true), compose("", true, false), compose("", false, false)})
        if (characters(shorter) <= columns) return shorter;
    return first(compose("", false, false), columns);
}

bool ProgressMeter::due() {
    // Compares with the last written line, not the last update, so small advances add up.
    // Answering true changes state, so ask once per update.
    if (written_ && std::abs(fraction_ - writtenFraction_) < 0.1 && now_ - writtenAt_ < std::chrono::seconds(10))
        return false;
    written_ = true;
    writtenFraction_ = fraction_;
    writtenAt_ = now_;
    return true;
}

}  // namespace kolvex::cli
