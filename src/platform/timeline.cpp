// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/timeline.h"

#include <algorithm>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace kolvex::av {

Timeline::Timeline(AVRational timeBase, bool mend)
    : mend_(mend), jump_(av_rescale_q(10, AVRational{1, 1}, timeBase)) {}

void Timeline::apply(AVPacket* p) {
    if (!mend_) return;
    // Decoding times only: presentation times go back at every reordered picture.
    const int64_t raw = p->dts;
    if (raw == AV_NOPTS_VALUE) {
        if (p->pts != AV_NOPTS_VALUE) p->pts += offset_;
        return;
    }
    int64_t t = raw + offset_;
    if (last_ != INT64_MIN && (t < last_ || t - last_ > jump_)) {
        // A new recording (or a wrap): it follows the last packet by one step.
        offset_ += last_ + std::max<int64_t>(step_, 1) - t;
        t = raw + offset_;
    }
    p->dts += offset_;
    if (p->pts != AV_NOPTS_VALUE) p->pts += offset_;
    if (last_ != INT64_MIN && t > last_) step_ = t - last_;
    if (p->duration > 0) step_ = p->duration;
    last_ = t;
}

}  // namespace kolvex::av
