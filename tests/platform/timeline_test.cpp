// SPDX-License-Identifier: GPL-3.0-or-later
// A transport stream's clock made continuous, one stream's packets at a time.
#include <gtest/gtest.h>

#include <vector>

#include "platform/av.h"
#include "platform/timeline.h"

namespace kolvex {
namespace {

// Times in ticks of 1/90000 s. A duration of 0 means that the packet does not say how long it
// lasts.
struct Times {
    int64_t dts, pts, duration;
    bool operator==(const Times&) const = default;
};

// Runs the packets through a single Timeline in order, because the correction for one packet
// depends on those before it. With `mend` false the times should come back unchanged.
std::vector<Times> mended(const std::vector<Times>& in, bool mend = true) {
    av::Timeline timeline(AVRational{1, 90000}, mend);
    av::Packet p = av::newPacket();
    std::vector<Times> out;
    for (const Times& t : in) {
        // The one packet is reused and apply() rewrites it in place, so all three fields are set
        // anew each round.
        p->dts = t.dts, p->pts = t.pts, p->duration = t.duration;
        timeline.apply(p.get());
        out.push_back({p->dts, p->pts, p->duration});
    }
    return out;
}

constexpr int64_t none = AV_NOPTS_VALUE;

TEST(Timeline, JumpsBackOrFarAheadContinueTheClock) {
    struct Case {
        const char* what;
        std::vector<Times> in, out;
        bool mend = true;
    };
    // After a jump the clock goes on at the last decoding time plus its step, and the same shift
    // moves the presentation time. In the restart, 1800 + 900 gives 2700 where 900 came in, a
    // shift of 1800, so presentation time 1800 becomes 3600. Ten seconds is 900000 ticks: 1000000
    // is mended, 450000 is left alone.
    const Case cases[] = {
        {"a restart (pictures reordered: presentation times follow their packet)",
         {{900, 1800, 900}, {1800, 4500, 900}, {900, 1800, 900}, {1800, 2700, 900}},
         {{900, 1800, 900}, {1800, 4500, 900}, {2700, 3600, 900}, {3600, 4500, 900}}},
        {"more than ten seconds ahead", {{0, 0, 3600}, {3600, 3600, 3600}, {1000000, 1000000, 3600}},
         {{0, 0, 3600}, {3600, 3600, 3600}, {7200, 7200, 3600}}},
        {"a gap of five seconds stays", {{0, 0, 3600}, {450000, 450000, 3600}}, {{0, 0, 3600}, {450000, 450000, 3600}}},
        {"no duration: the last rise is the step", {{0, 0, 0}, {3000, 3000, 0}, {100, 100, 0}},
         {{0, 0, 0}, {3000, 3000, 0}, {6000, 6000, 0}}},
        {"no decoding time: the presentation time moves with the clock",
         {{0, 0, 900}, {900, 900, 900}, {0, 0, 900}, {none, 1800, 900}},
         {{0, 0, 900}, {900, 900, 900}, {1800, 1800, 900}, {none, 3600, 900}}},
        {"a QuickTime movie keeps its times", {{900, 900, 900}, {0, 0, 900}}, {{900, 900, 900}, {0, 0, 900}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Times> got = mended(c.in, c.mend);
        // Stops before the loop, which indexes both lists by the same k.
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].dts, c.out[k].dts) << k;
            EXPECT_EQ(got[k].pts, c.out[k].pts) << k;
        }
    }
}

}  // namespace
}  // namespace kolvex
