// SPDX-License-Identifier: GPL-3.0-or-later
// What a camera records about a clip beside its pictures: an AVCHD camera in
// the H.264 stream's user data (the "MDPM" block of an unregistered SEI
// message: the recording date with its UTC offset, the timecode, the make and
// model), a Sony camera in the XML sidecar beside the clip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kolvex {

struct RecordingDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // local time
    int offsetMinutes = 0;                                                // of local time from UTC
    bool operator==(const RecordingDate&) const = default;

    // Seconds since 1970-01-01 00:00 UTC.
    int64_t unixTime() const;
    // "2019-04-24T22:24:00+0200", as QuickTime's creation date item holds it.
    std::string isoText() const;
};

struct Timecode {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropFrame = false;
    bool operator==(const Timecode&) const = default;
    // "00:00:10:13" (";" before the frames when drop-frame).
    std::string text() const;
};

struct CameraRecording {
    std::optional<std::string> make;   // "Sony", "Panasonic", "Canon", "JVC"
    std::optional<std::string> model;  // "ILCE-7M3", where the camera writes it
    std::optional<RecordingDate> date;
    std::optional<Timecode> timecode;
    bool operator==(const CameraRecording&) const = default;

    // "Sony ILCE-7M3", the make alone, or empty when neither is known.
    std::string camera() const;
};

// Parses the entries that follow "MDPM" (a count, then five bytes each: a
// tag and four bytes of data), emulation prevention bytes already removed.
CameraRecording parseMdpm(std::string_view block);

// The XML a Sony camera writes beside a clip, <stem>M01.XML (any letter case
// of the suffix a copying tool may give it), when it is there.
std::optional<std::string> sonySidecar(const std::string& path);

// What one coded picture (an H.264 access unit, its NAL units as they are in
// the stream) says in its MDPM blocks; nothing when it has none.
CameraRecording recordingInPicture(std::string_view picture);

// What the first pictures of an AVCHD clip (an MPEG transport stream) say;
// nothing for any other file, or one that cannot be read. Never throws.
CameraRecording readCameraRecording(const std::string& path);

}  // namespace kolvex
