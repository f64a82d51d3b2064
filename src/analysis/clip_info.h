// SPDX-License-Identifier: GPL-3.0-or-later
// Which camera filmed a clip, in which picture profile, and whether it is HDR:
// from the container's metadata, the first video track's transfer function and
// the Sony XML embedded near the start or end of the file (or, when it has
// none, the Sony sidecar beside it).
#pragma once

#include <string>
#include <string_view>

#include "colour/look.h"

namespace kolvex {

inline constexpr std::string_view unknownCamera = "unknown camera";

struct ClipInfo {
    std::string camera{unknownCamera};  // "unknown camera" when none was found
    Look detected = Look::normal;
    std::string detail;                 // capture gamma from the XML, lowercased
    bool hdr = false;                   // transfer function HLG or PQ
    bool prores = false;                // the first video track is ProRes

    bool operator==(const ClipInfo&) const = default;
};

// Never fails: every failure falls back to what earlier steps found or to the
// defaults. Reads at most 3,000,000 raw bytes; never writes. Thread-safe.
ClipInfo readClipInfo(const std::string& path);

// The raw-byte part on its own: applies the head and tail windows (1,500,000
// bytes each) of the file at `path` to `info`; true when they hold Sony XML
// (a model name or a capture gamma). Exposed for tests and fuzzing.
bool scanCameraXml(const std::string& path, ClipInfo& info);

// One window of bytes applied to `info` (model name, capture gamma, primaries).
void scanWindow(std::string_view bytes, ClipInfo& info);

}  // namespace kolvex
