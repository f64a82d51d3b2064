// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostile.h"

#include <stdlib.h>

#include <random>
#include <stdexcept>

#include "media.h"

namespace kolvex::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "kolvex-rel-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only folders left by a failed test would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string outputName(const HostileFile& f) {
    return f.output.empty() ? f.name.substr(0, f.name.rfind('.')) + "_color.mov" : f.output;
}

namespace {

std::string clipBytes() { return readFile(shortClip()); }

std::string randomBytes(size_t n) {
    std::mt19937 random(42);
    std::string b(n, '\0');
    for (char& c : b) c = char(random());
    return b;
}

std::string repeat(const std::string& text, int times) {
    std::string r;
    for (int i = 0; i < times; ++i) r += text;
    return r;
}

std::string cut(const std::string& bytes, double share) { return bytes.substr(0, size_t(double(bytes.size()) * share)); }

}  // namespace

const std::vector<HostileFile>& hostileFiles() {
    using O = Outcome;
    static const std::vector<HostileFile> files = {
        {"zero bytes", "empty.mp4", [] { return std::string(); }, O::fails},
        {"random bytes", "noise.mp4", [] { return randomBytes(100000); }, O::fails},
        {"text named .mov", "notes.mov", [] { return std::string("not a movie\n"); }, O::fails},
        // The index (moov) is written last: a cut anywhere loses it.
        {"cut at 10 %", "cut10.mp4", [] { return cut(clipBytes(), 0.10); }, O::fails},
        {"cut at 50 %", "cut50.mp4", [] { return cut(clipBytes(), 0.50); }, O::fails},
        {"cut at 99 %", "cut99.mp4", [] { return cut(clipBytes(), 0.99); }, O::fails},
        // The index first: a cut leaves samples the index points past.
        {"index first, cut at 10 %", "fcut10.mp4", [] { return cut(readFile(fastStartClip()), 0.10); }, O::either},
        {"index first, cut at 50 %", "fcut50.mp4", [] { return cut(readFile(fastStartClip()), 0.50); }, O::either},
        {"index first, cut at 99 %", "fcut99.mp4", [] { return cut(readFile(fastStartClip()), 0.99); }, O::either},
        {"video corrupt midway", "corrupt.mp4", [] { return withCorruptMiddle(clipBytes(), 0.2); }, O::converts},
        {"0 fps", "zerofps.mp4", [] { return withZeroFrameDurations(clipBytes()); }, O::either},
        // Every frame lies past the declared duration, and every frame is converted.
        {"0 duration", "zeroduration.mp4", [] { return withZeroDurations(clipBytes(), false); }, O::converts},
        // Edits of no length show nothing: no movie without pictures.
        {"0 duration, empty edits", "emptyedits.mp4", [] { return withZeroDurations(clipBytes(), true); }, O::fails, {},
         "Not one frame of the video of"},
        {"huge declared size (H.264)", "huge.mp4", [] { return withFrameSize(clipBytes(), 65535, 65535); }, O::either},
        {"huge declared size (raw video)", "hugeraw.mov", [] { return withFrameSize(readFile(rawClip()), 16000, 16000); },
         O::fails},
        {"protocol concat", "concat:a.mp4|b.mp4", clipBytes, O::converts},
        {"protocol http", "http:x.mp4", clipBytes, O::converts},
        {"protocol file", "file:y.mp4", clipBytes, O::converts},
        {"protocol pipe", "pipe:0.mp4", clipBytes, O::converts},
        {"option-like name", "-i.mp4", clipBytes, O::converts},
        {"spaces", "my holiday clip.mp4", clipBytes, O::converts},
        {"quotes", "it's \"the\" clip.mp4", clipBytes, O::converts},
        {"newline", "two\nlines.mp4", clipBytes, O::converts},
        // Opened by its own bytes, shown with replacement characters.
        {"invalid UTF-8", "bad\xff\xfe name.mp4", clipBytes, O::converts},
        {"Latin-1 name", "caf\xe9.mp4", clipBytes, O::converts},
        // The stem gives way so that the output's name fits in 255 bytes, never
        // in the middle of a character.
        {"output name over 255 bytes", std::string(246, 'n') + ".mp4", clipBytes, O::converts,
         std::string(245, 'n') + "_color.mov"},
        {"output name over 255 bytes, UTF-8", repeat("\xc3\xa9", 125) + ".mp4", clipBytes, O::converts,
         repeat("\xc3\xa9", 122) + "_color.mov"},
    };
    return files;
}

}  // namespace kolvex::test
