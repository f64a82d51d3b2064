// SPDX-License-Identifier: GPL-3.0-or-later
// The output formats, and the video settings of a graded movie from the
// chosen format and the source's first video track.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "platform/asset.h"
#include "platform/movie_writer.h"

namespace kolvex {

// What the new file is for.
enum class OutputFormat { hevc, h264, prores, dnxhr };

inline constexpr std::array allOutputFormats = {OutputFormat::hevc, OutputFormat::h264, OutputFormat::prores,
                                                OutputFormat::dnxhr};

// The name on the command line and in the JSON: "hevc", "h264", "prores", "dnxhr".
std::string_view formatName(OutputFormat format);
// The format of that name, in any letter case.
std::optional<OutputFormat> formatNamed(std::string_view name);
// The codec as users call it ("HEVC", "H.264", "ProRes 422 HQ", "DNxHR HQX")
// and what it is for ("for keeping, phones and modern players", …).
std::string_view formatTitle(OutputFormat format);
std::string_view formatPurpose(OutputFormat format);

// hevc: the source's own ProRes flavour (4444 XQ is written as 4444), else
// HEVC Main 10. h264: H.264 High. prores: ProRes 422 HQ (4444 from a 4444
// source). dnxhr: DNxHR HQX. HEVC and H.264 at
// trunc(max(12 Mbit/s, 1.2 × the source's data rate)) with the frame rate
// rounded, halves away from zero. Natural (stored) size. The audio: copied
// (HEVC), copied when players read it (H.264), else AAC; 24-bit PCM for the
// editing formats.
VideoSettings outputSettings(const VideoTrack& track, OutputFormat format = OutputFormat::hevc);

}  // namespace kolvex
