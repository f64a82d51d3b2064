// SPDX-License-Identifier: GPL-3.0-or-later
#include "media.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/boxes.h"
#include "process.h"

namespace kolvex::test {

namespace fs = std::filesystem;

// Supplies the movies the tests run on and damages copies of them in controlled ways. Clips come
// from the fixture folder, or from ffmpeg runs whose results stay in a temporary folder until the
// program exits. The with... functions each take a movie's bytes by value, look boxes up by path
// through one recursive search and overwrite fields at fixed offsets. They keep the length of the
// bytes, so box positions found before a write still hold after it.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string cliPath() { return KOLVEX_CLI; }

fs::path fixtureClip(const std::string& name) {
    const char* clips = std::getenv("KOLVEX_CLIPS");
    if (!clips) throw std::runtime_error("KOLVEX_CLIPS is not set");
    return fs::path(clips) / name;
}

// The name alone is the cache key: a later call with the same name and other arguments returns the
// first file. Different recipes therefore need different names.
fs::path madeClip(const std::string& name, const std::vector<std::string>& args) {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("kolvex-reliability-clips-" + std::to_string(getpid()));
        fs::create_directories(d);
        // atexit takes a plain function pointer, so the lambda cannot capture d and builds the
        // path again from the process id. The error code keeps a failed removal from throwing
        // during exit, which would terminate the program.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("kolvex-reliability-clips-" + std::to_string(getpid())), ec);
        });
        return d;
    }();
    const fs::path out = dir / name;
    if (fs::exists(out)) return out;
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    // ffmpeg writes under a temporary name and the rename follows only on success, so a file at
    // the final path is a complete one. What a failed run leaves behind is overwritten by the
    // next, thanks to -y.
    argv.push_back((dir / (".tmp." + name)).string());
    const ProcessResult r = runProcess(argv, 300000);
    // A run past the five minutes is killed and keeps exit code -1, so it ends here too.
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed for " + name + ": " + r.err);
    fs::rename(dir / (".tmp." + name), out);
    return out;
}

fs::path shortClip() { return fixtureClip("h264_aac.mp4"); }

fs::path fastStartClip() {
    // The streams are copied, not encoded again, so only the layout of the file differs from the
    // short clip.
    return madeClip("faststart.mp4", {"-i", shortClip().string(), "-c", "copy", "-movflags", "+faststart", "-f", "mp4"});
}

namespace {

// Arguments for a test picture with a 440 Hz tone. At 30 frames per second, 20 seconds give 600
// frames.
std::vector<std::string> testClip(const std::string& size, int seconds) {
    const std::string d = std::to_string(seconds);
    return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=" + d, "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=48000:duration=" + d, "-c:v", "libx264", "-preset", "veryfast",
            "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k", "-shortest", "-f", "mp4"};
}

}  // namespace

fs::path longClip() { return madeClip("long.mp4", testClip("320x180", 20)); }
fs::path largerClip() { return madeClip("larger.mp4", testClip("640x360", 2)); }

fs::path rawClip() {
    return madeClip("raw.mov", {"-f", "lavfi", "-i", "testsrc2=size=64x36:rate=10:duration=1", "-c:v", "rawvideo",
                                "-pix_fmt", "rgb24", "-f", "mov"});
}

// Big-endian, as MP4 stores its numbers: 640 (0x0280) becomes the bytes 02 80. Both bytes must
// already exist in the string.
void putU16(std::string& b, size_t at, uint16_t v) {
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

namespace {

// Children of the box body [from, to).
std::vector<std::pair<std::string, Box>> children(const std::string& b, size_t from, size_t to) {
    std::vector<std::pair<std::string, Box>> list;
    // A box needs 8 bytes for its size and type; a shorter tail is ignored.
    for (size_t at = from; at + 8 <= to;) {
        Box box{at, boxes::readU32(b, at), 8};
        // Size 1 means that the real size follows the type as 64 bits, which makes the header 16
        // bytes long. Size 0 means that the box reaches to the end of its parent.
        if (box.size == 1 && at + 16 <= to) {
            box.size = size_t(boxes::readU32(b, at + 8)) << 32 | boxes::readU32(b, at + 12);
            box.header = 16;
        } else if (box.size == 0) {
            box.size = to - at;
        }
        // A size smaller than the header or past the parent's end stops the walk, and the boxes
        // before it are kept. It also means that each step moves forward by at least 8 bytes, so
        // the loop ends.
        if (box.size < box.header || at + box.size > to) break;
        list.emplace_back(b.substr(at + 4, 4), box);
        at += box.size;
    }
    return list;
}

// Each level matches the first part of the path and passes on the rest: "moov/trak/tkhd" becomes
// "trak/tkhd" inside moov, then "tkhd" inside each trak. Every sibling of a matching type is
// entered, so the results come in file order.
void collect(const std::string& b, size_t from, size_t to, const std::string& path, std::vector<Box>& out) {
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const auto& [type, box] : children(b, from, to)) {
        if (type != head) continue;
        if (slash == std::string::npos) {
            out.push_back(box);
        } else {
            // stsd holds a count before its entries.
            const size_t body = box.body() + (type == "stsd" ? 8 : 0);
            collect(b, body, box.offset + box.size, path.substr(slash + 1), out);
        }
    }
}

}  // namespace

std::vector<Box> findBoxes(const std::string& bytes, const std::string& path) {
    std::vector<Box> out;
    collect(bytes, 0, bytes.size(), path, out);
    return out;
}

std::optional<Box> firstVideoTrak(const std::string& b) {
    for (const Box& trak : findBoxes(b, "moov/trak")) {
        // hdlr's handler type sits 8 bytes into its body.
        std::vector<Box> hdlr;
        collect(b, trak.body(), trak.offset + trak.size, "mdia/hdlr", hdlr);
        if (!hdlr.empty() && b.substr(hdlr[0].body() + 8, 4) == "vide") return trak;
    }
    return std::nullopt;
}

namespace {

std::vector<Box> inTrak(const std::string& b, const Box& trak, const std::string& path) {
    std::vector<Box> out;
    collect(b, trak.body(), trak.offset + trak.size, path, out);
    return out;
}

}  // namespace

std::string withZeroFrameDurations(std::string m) {
    // A movie without a video track makes value() throw, so a patch cannot silently do nothing for
    // want of one.
    const Box trak = firstVideoTrak(m).value();
    for (const Box& stts : inTrak(m, trak, "mdia/minf/stbl/stts")) {
        const uint32_t count = boxes::readU32(m, stts.body() + 4);
        // After version, flags and entry count (8 bytes) come 8-byte entries: a sample count, then
        // the duration of each sample. Only the duration is cleared; for the second entry it lies
        // at 8 + 8 + 4 = 20.
        for (uint32_t i = 0; i < count; ++i) boxes::writeU32(m, stts.body() + 8 + 8 * i + 4, 0);
    }
    return m;
}

std::string withZeroDurations(std::string m, bool editsToo) {
    // Version 0 boxes: the duration follows creation, modification and the
    // time scale (mvhd, mdhd) or the track id and a reserved word (tkhd).
    for (const Box& b : findBoxes(m, "moov/mvhd")) boxes::writeU32(m, b.body() + 16, 0);
    // Four bytes of version and flags and four 32-bit fields come first, hence 20; mvhd and mdhd
    // have one field fewer, hence 16.
    for (const Box& b : findBoxes(m, "moov/trak/tkhd")) boxes::writeU32(m, b.body() + 20, 0);
    for (const Box& b : findBoxes(m, "moov/trak/mdia/mdhd")) boxes::writeU32(m, b.body() + 16, 0);
    if (!editsToo) return m;
    for (const Box& b : findBoxes(m, "moov/trak/edts/elst")) {
        const uint32_t count = boxes::readU32(m, b.body() + 4);
        // Version 0 edits take 12 bytes and begin with their duration, so the second one's lies at
        // 8 + 12 = 20.
        for (uint32_t i = 0; i < count; ++i) boxes::writeU32(m, b.body() + 8 + 12 * i, 0);
    }
    return m;
}

std::string withFrameSize(std::string m, uint16_t width, uint16_t height) {
    const Box trak = firstVideoTrak(m).value();
    for (const Box& tkhd : inTrak(m, trak, "tkhd")) {
        // Width and height, 16.16 fixed point, end the box.
        boxes::writeU32(m, tkhd.offset + tkhd.size - 8, uint32_t(width) << 16);
        boxes::writeU32(m, tkhd.offset + tkhd.size - 4, uint32_t(height) << 16);
    }
    // The first sample entry of stsd: a visual sample entry has width and
    // height 24 bytes into its body.
    for (const Box& stsd : inTrak(m, trak, "mdia/minf/stbl/stsd")) {
        // Skips version, flags and entry count to the start of the first entry. The 8 added below
        // is that entry's own header, which puts the width at entry + 32 and the height at entry +
        // 34.
        const size_t entry = stsd.body() + 8;
        putU16(m, entry + 8 + 24, width);
        putU16(m, entry + 8 + 26, height);
    }
    return m;
}

std::string withCorruptMiddle(std::string m, double share) {
    const std::vector<Box> mdat = findBoxes(m, "mdat");
    if (mdat.empty()) throw std::runtime_error("no mdat");
    const size_t length = size_t(double(mdat[0].size - mdat[0].header) * share);
    // Centres the damage in the payload of the first mdat. With 1000 bytes and a share of 0.2,
    // length is 200 and the bytes 400 to 599 are overwritten. The share must lie between 0 and 1
    // to stay inside the box.
    const size_t from = mdat[0].body() + (mdat[0].size - mdat[0].header) / 2 - length / 2;
    // The fixed seed gives the same damage on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (size_t i = 0; i < length; ++i) m[from + i] = char(random());
    return m;
}

}  // namespace kolvex::test
