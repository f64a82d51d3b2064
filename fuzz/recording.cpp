// SPDX-License-Identifier: GPL-3.0-or-later
// The AVCHD camera data of one coded picture, on arbitrary bytes. Besides
// crashes, checks what must hold whatever the bytes: a date is a date, a
// timecode a timecode, and the texts are printable.
#include <string_view>

#include "harness.h"
#include "platform/recording.h"

namespace kolvex::fuzz {

std::string recordingInput(const uint8_t* data, size_t size) {
    const CameraRecording r = recordingInPicture(std::string_view(reinterpret_cast<const char*>(data), size));
    if (r.date && (r.date->month < 1 || r.date->month > 12 || r.date->day < 1 || r.date->day > 31 ||
                   r.date->hour > 23 || r.date->minute > 59 || r.date->second > 60))
        return "a date that cannot be: " + r.date->isoText();
    if (r.timecode && (r.timecode->hours > 23 || r.timecode->minutes > 59 || r.timecode->seconds > 59 || r.timecode->frames > 39))
        return "a timecode that cannot be: " + r.timecode->text();
    if (r.model)
        for (const char c : *r.model)
            if (c < 0x20 || c >= 0x7f) return "an unprintable model name";
    return {};
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::recordingInput)
