// SPDX-License-Identifier: GPL-3.0-or-later
// Files for the hostile-input tests: clips made with the ffmpeg command, and
// QuickTime/MP4 files patched in place (box by box) to declare what they are not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kolvex::test {

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The program kolvex-color-cli, and a clip of the shared fixtures.
std::string cliPath();
std::filesystem::path fixtureClip(const std::string& name);

// A clip made once per test program with `ffmpeg -y <args> OUT`, cached by name.
std::filesystem::path madeClip(const std::string& name, const std::vector<std::string>& args);
// The shared 3 s 320×180 H.264 + AAC fixture, its moov moved to the front,
// a 20 s clip of the same kind, a 640×360 one, and a 64×36 raw-video QuickTime.
std::filesystem::path shortClip();
std::filesystem::path fastStartClip();
std::filesystem::path longClip();
std::filesystem::path largerClip();
std::filesystem::path rawClip();

// One box of an MP4 file: where it starts, its size and its header length.
struct Box {
    size_t offset = 0, size = 0, header = 8;
    size_t body() const { return offset + header; }
};
// Boxes at a path such as "moov/trak/tkhd", in file order, over every track.
std::vector<Box> findBoxes(const std::string& bytes, const std::string& path);
// The trak box of the first video track.
std::optional<Box> firstVideoTrak(const std::string& bytes);

void putU16(std::string& bytes, size_t at, uint16_t v);

// Patches of a movie's bytes.
std::string withZeroFrameDurations(std::string movie);   // every video sample at time 0 (0 fps)
// mvhd, tkhd and mdhd durations 0; with `editsToo` the edit lists too, which leaves no frame to show.
std::string withZeroDurations(std::string movie, bool editsToo);
std::string withFrameSize(std::string movie, uint16_t width, uint16_t height);  // tkhd and stsd of the video
std::string withCorruptMiddle(std::string movie, double share);  // random bytes over the middle of mdat

}  // namespace kolvex::test
