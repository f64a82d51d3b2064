// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a movie file safely and reading what the analysers and the job need
// of it. A file is only ever opened through the `file` protocol with the
// QuickTime/MP4 demuxer; no path is ever taken for a protocol or a URL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kolvex {

enum class TransferFunction { other, hlg, pq };
enum class ColourPrimaries { other, bt709, bt2020 };
enum class ProResFlavour { none, proxy, lt, standard, hq, p4444, p4444xq };

// The 2×2 part of a track's display matrix: displayed = [a b; c d] applied to
// stored (as in a QuickTime tkhd matrix). Identity: no rotation.
struct Transform {
    double a = 1, b = 0, c = 0, d = 1;
    bool operator==(const Transform&) const = default;
};

// Texts as valid UTF-8 (invalid bytes of the file replaced by U+FFFD).
struct MetadataItem {
    std::string identifier;                 // keeps the tag's key, e.g. "mdta/com.apple.quicktime.model"
    std::optional<std::string> stringValue;
};

struct VideoTrack {
    int streamIndex = -1;
    // Times are kept in the stream's own time base, timeBaseNum / timeBaseDen
    // seconds per tick, and compared there. The clip's clock starts at the
    // first frame: startPts is at 0 s.
    int timeBaseNum = 1, timeBaseDen = 1;
    int64_t startPts = 0;
    int64_t durationPts = 0;       // from the first frame to the end of the track; 0 when unknown
    double nominalFrameRate = 0;   // frames per second as read (one per field when interlaced); 0 when unknown
    bool interlaced = false;       // pictures of two fields, read as one frame per field
    int naturalWidth = 0;          // stored size, before rotation
    int naturalHeight = 0;
    Transform preferredTransform;
    std::optional<std::array<int32_t, 9>> displayMatrix;  // raw, for copying to the output
    double estimatedDataRate = 0;  // bits per second (stream bit rate, else file bit rate)
    uint32_t codecFourCC = 0;      // e.g. 'avc1', 'hvc1', 'apch'; 0 when none
    ProResFlavour prores = ProResFlavour::none;
    TransferFunction transfer = TransferFunction::other;
    ColourPrimaries primaries = ColourPrimaries::other;
    bool hasAlpha = false;         // the decoded pictures carry an alpha plane

    // Seconds on the clip's clock of a presentation time of the stream.
    double seconds(int64_t pts) const;
    // The presentation time of the stream at `seconds` on the clip's clock,
    // rounded to the nearest tick (saturating).
    int64_t pts(double seconds) const;
    // The track's duration in seconds; 0 when unknown.
    double duration() const { return double(durationPts) * timeBaseNum / timeBaseDen; }
};

struct AudioTrack {
    int streamIndex = -1;
    uint32_t codecFourCC = 0;
};

struct AssetInfo {
    std::string path;              // absolute path of the file
    double duration = 0;           // seconds; 0 when unknown
    std::vector<MetadataItem> metadata;
    std::vector<VideoTrack> videoTracks;
    std::vector<AudioTrack> audioTracks;
};

// Opens and probes the file; throws kolvex::Error when it cannot be opened as
// a QuickTime/MP4 movie or declares an absurd frame size. probe false: what the
// container's boxes say, without decoding any picture (much cheaper for large
// frames; colour tags that only the bitstream carries are then unknown).
// What it read of a file is kept, and served again while the file is
// unchanged, once the file has not changed for a second.
AssetInfo openAsset(const std::string& path, bool probe = true);

// The wall clock, in nanoseconds since the epoch, by which openAsset judges
// that a file has settled; nullptr: the system's. For tests.
void setAssetClock(int64_t (*now)());

// Four-character code as text, e.g. 'apch' → "apch".
std::string fourCCText(uint32_t code);
constexpr uint32_t fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

}  // namespace kolvex
