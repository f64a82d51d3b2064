// SPDX-License-Identifier: GPL-3.0-or-later
#include "job/output_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kolvex {

namespace {

// Describes the output formats and picks codec, bit rate and audio for a graded movie. The text
// getters and the name lookup read one table, so a format's texts live in a single row.
// outputSettings first maps the source's ProRes flavour to a codec, then lets the chosen format
// decide whether that matters.
struct FormatRow {
    OutputFormat format;
    std::string_view name, title, purpose;
};

// Names stay lower case, since formatNamed lowers only its argument. The first row is also rowOf's
// fallback.
constexpr FormatRow formats[] = {
    {OutputFormat::hevc, "hevc", "HEVC", "for keeping, phones and modern players"},
    {OutputFormat::h264, "h264", "H.264", "for sharing, browsers and older TVs"},
    {OutputFormat::prores, "prores", "ProRes 422 HQ", "for editing"},
    {OutputFormat::dnxhr, "dnxhr", "DNxHR HQX", "for editing"},
};

const FormatRow& rowOf(OutputFormat format) {
    for (const FormatRow& r : formats)
        if (r.format == format) return r;
    return formats[0];
}

std::optional<OutputCodec> proResOf(ProResFlavour flavour) {
    switch (flavour) {
        case ProResFlavour::p4444xq:
        case ProResFlavour::p4444: return OutputCodec::prores4444;
        case ProResFlavour::hq: return OutputCodec::prores422hq;
        case ProResFlavour::standard: return OutputCodec::prores422;
        case ProResFlavour::lt: return OutputCodec::prores422lt;
        case ProResFlavour::proxy: return OutputCodec::prores422proxy;
        case ProResFlavour::none: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string_view formatName(OutputFormat format) { return rowOf(format).name; }
std::string_view formatTitle(OutputFormat format) { return rowOf(format).title; }
std::string_view formatPurpose(OutputFormat format) { return rowOf(format).purpose; }

std::optional<OutputFormat> formatNamed(std::string_view name) {
    // The four-iterator std::equal also compares lengths, so "hev" matches nothing. The uint8_t
    // cast keeps std::tolower defined for negative chars.
    for (const FormatRow& r : formats)
        if (std::equal(name.begin(), name.end(), r.name.begin(), r.name.end(),
                       [](char a, char b) { return std::tolower(uint8_t(a)) == b; }))
            return r.format;
    return std::nullopt;
}

VideoSettings outputSettings(const VideoTrack& track, OutputFormat format) {
    VideoSettings s;
    s.width = track.naturalWidth;
    s.height = track.naturalHeight;
    const std::optional<OutputCodec> proRes = proResOf(track.prores);
    switch (format) {
        // A ProRes source stays ProRes even here; only other sources become HEVC.
        case OutputFormat::hevc: s.codec = proRes.value_or(OutputCodec::hevcMain10); break;
        case OutputFormat::h264: s.codec = OutputCodec::h264High; break;
        case OutputFormat::prores:
            // 4444 keeps its alpha and full chroma; every other source gets 422 HQ.
            s.codec = proRes == OutputCodec::prores4444 ? OutputCodec::prores4444 : OutputCodec::prores422hq;
            break;
        case OutputFormat::dnxhr: s.codec = OutputCodec::dnxhrHqx; break;
    }
    // Tests the codec, not the format: a ProRes source under hevc gets no bit rate here. At 8
    // Mbit/s the floor of 12 wins; 20 Mbit/s gives 24.
    if (s.codec == OutputCodec::hevcMain10 || s.codec == OutputCodec::h264High) {
        s.averageBitRate = int64_t(std::trunc(std::max(12000000.0, 1.2 * track.estimatedDataRate)));
        s.expectedFrameRate = int(std::lround(track.nominalFrameRate));
    }
    // Follows the format alone, so that ProRes source still has its audio copied.
    s.audio = format == OutputFormat::hevc   ? OutputAudio::copy
              : format == OutputFormat::h264 ? OutputAudio::playable
                                             : OutputAudio::pcm24;
    return s;
}

}  // namespace kolvex
