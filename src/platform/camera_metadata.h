// SPDX-License-Identifier: GPL-3.0-or-later
// What the writer keeps of a camera's own metadata where it cannot copy the
// source's boxes as they are: an AVCHD clip's recording (date, make, model)
// put into QuickTime's standard places, and a Sony clip's XML with what it
// says about the picture made true of the graded output. Internal to
// src/platform/.
#pragma once

#include <optional>
#include <string>

#include "platform/boxes.h"
#include "platform/recording.h"

namespace kolvex {

// The recording's make, model and date as user data items (©mak, ©mod,
// ©day) and QuickTime metadata keys (com.apple.quicktime.make, .model,
// .creationdate, which photo libraries sort by), added to the movie's index.
void addCameraRecording(boxes::Box& moov, const CameraRecording& recording);

// The recording date in seconds since 1904 (the movie header's clock).
std::optional<uint64_t> movieTime(const CameraRecording& recording);

// The Sony XML with its capture gamma and primaries made BT.709 (rec709):
// the output is normal video, and a later analysis must see that.
std::string sonyXmlAsBt709(std::string xml);

// The top-level `meta` box of a Sony clip, holding its XML (model, timecode
// table), with the XML made BT.709; made from the sidecar beside a clip that
// embeds none; nullopt when there is neither.
std::optional<std::string> sonyXmlBox(const std::string& path);

}  // namespace kolvex
