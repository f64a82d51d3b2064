// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/clip_info.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/asset.h"
#include "platform/files.h"
#include "platform/recording.h"
#include "platform/text.h"

namespace kolvex {
namespace {

constexpr size_t kWindowBytes = 1'500'000;

constexpr std::string_view kModelMarker = "modelName=\"";
constexpr std::string_view kGammaMarker = "CaptureGammaEquation\" value=\"";
constexpr std::string_view kPrimariesMarker = "CaptureColorPrimaries\" value=\"";

// The glibc locale whose case tables cover all of Unicode; null where it is not
// installed, and then only ASCII letters are lowercased.
locale_t unicodeLocale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return locale;
}

// Unicode default lowercase of one code point: the simple mapping, plus the one
// unconditional full mapping that differs from it (İ → i + combining dot above).
void appendLower(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    } else if (cp == 0x130) {
        out += 'i';
        appendUtf8(out, 0x307);
    } else if (locale_t locale = unicodeLocale()) {
        appendUtf8(out, char32_t(towlower_l(wint_t(cp), locale)));
    } else {
        appendUtf8(out, cp);
    }
}

// Decodes UTF-8 (invalid bytes become U+FFFD), lowercased when asked. An
// ASCII byte always stands for itself, so markers can be searched in the raw
// bytes and only values need decoding.
std::string decodeUtf8(std::string_view bytes, bool lowercase) {
    if (!lowercase) return validUtf8(bytes);
    std::string out;
    out.reserve(bytes.size());
    forEachCodePoint(bytes, [&](char32_t cp) { appendLower(out, cp); });
    return out;
}

// The raw bytes after the first occurrence of `marker`, up to the next double
// quote or the window's end.
std::optional<std::string_view> valueAfter(std::string_view window, std::string_view marker) {
    const size_t at = window.find(marker);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = window.substr(at + marker.size());
    return rest.substr(0, rest.find('"'));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(openRegularFile(path)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Size by seeking to the end; 0 when that fails.
    uint64_t size() const {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        return end < 0 ? 0 : uint64_t(end);
    }
    // A failed seek leaves the position where it was.
    void seek(uint64_t offset) const { ::lseek(fd_, off_t(offset), SEEK_SET); }
    // Up to `count` bytes from the current position into `out`; false when the
    // read fails or yields nothing.
    bool read(size_t count, std::string& out) const {
        out.resize(count);
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::read(fd_, out.data() + got, count - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            got += size_t(n);
        }
        out.resize(got);
        return got > 0;
    }

private:
    int fd_;
};

// The value of the first item whose identifier is `identifier`.
std::optional<std::string> itemValue(const std::vector<MetadataItem>& items, std::string_view identifier) {
    for (const MetadataItem& item : items)
        if (item.identifier == identifier && item.stringValue && !item.stringValue->empty()) return item.stringValue;
    return std::nullopt;
}

// GoPro cameras by the start of their firmware version (the udta FIRM item).
constexpr std::pair<std::string_view, std::string_view> goproModels[] = {
    {"HD3.02", "HERO3 Silver"}, {"HD3.03", "HERO3 Black"},  {"HD3.10", "HERO3+ Silver"}, {"HD3.11", "HERO3+ Black"},
    {"HD4.01", "HERO4 Silver"}, {"HD4.02", "HERO4 Black"},  {"HD5.02", "HERO5 Black"},   {"HD6.01", "HERO6 Black"},
    {"HD7.01", "HERO7 Black"},  {"HD8.01", "HERO8 Black"},  {"HD9.01", "HERO9 Black"},   {"H19.03", "MAX"},
    {"H21.01", "HERO10 Black"}, {"H22.01", "HERO11 Black"}, {"H23.01", "HERO12 Black"},
};

// The device name a GoPro writes into the GPMF telemetry of its user data
// ("MINF", a text of one-byte characters); searched in the file's last
// window, where the movie's index and its user data are.
std::optional<std::string> goproDeviceName(const std::string& path) {
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return std::nullopt;
    const uint64_t size = file.size();
    std::string window;
    file.seek(size > kWindowBytes ? size - kWindowBytes : 0);
    if (!file.read(kWindowBytes, window)) return std::nullopt;
    const size_t at = window.find("MINFc\x01");
    if (at == std::string::npos || at + 8 > window.size()) return std::nullopt;
    const size_t count = size_t(uint8_t(window[at + 6])) << 8 | uint8_t(window[at + 7]);
    std::string name = window.substr(at + 8, count);
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return std::nullopt;
    return validUtf8(name);
}

// A camera the generic "model" rule names badly or not at all: GoPro (by its
// firmware, else its device name), a phone's manufacturer before its model,
// an AVCHD camera's make and model from the H.264 stream's user data.
std::optional<std::string> cameraName(const std::vector<MetadataItem>& items, const std::string& path) {
    if (const std::optional<std::string> firmware = itemValue(items, "udta/firmware")) {
        for (const auto& [prefix, model] : goproModels)
            if (firmware->starts_with(prefix)) return "GoPro " + std::string(model);
        if (firmware->starts_with("HD") || firmware->starts_with("H1") || firmware->starts_with("H2")) {
            std::optional<std::string> name = goproDeviceName(path);
            if (!name) return "GoPro camera";
            return name->starts_with("GoPro") ? *name : "GoPro " + *name;
        }
    }
    for (const auto& [make, model] : {std::pair{"mdta/com.android.manufacturer", "mdta/com.android.model"},
                                      std::pair{"udta/make", "udta/model"}}) {
        const std::optional<std::string> maker = itemValue(items, make), name = itemValue(items, model);
        if (!maker || !name) continue;
        // A model name that starts with its maker already is not given it twice.
        if (decodeUtf8(*name, true).starts_with(decodeUtf8(*maker, true))) return *name;
        return *maker + " " + *name;
    }
    const std::string avchd = readCameraRecording(path).camera();
    if (!avchd.empty()) return avchd;
    return std::nullopt;
}

}  // namespace

void scanWindow(std::string_view bytes, ClipInfo& info) {
    if (auto model = valueAfter(bytes, kModelMarker)) info.camera = "Sony " + decodeUtf8(*model, false);

    const auto gammaValue = valueAfter(bytes, kGammaMarker);
    if (!gammaValue) return;
    const std::string gamma = decodeUtf8(*gammaValue, true);
    const auto primariesValue = valueAfter(bytes, kPrimariesMarker);
    const std::string primaries = primariesValue ? decodeUtf8(*primariesValue, true) : std::string();

    if (contains(gamma, "s-log3") || contains(gamma, "slog3"))
        info.detected = contains(gamma, "cine") || contains(primaries, "cine") ? Look::slog3cine : Look::slog3;
    else if (contains(gamma, "s-log2") || contains(gamma, "slog2"))
        info.detected = Look::slog2;
    info.detail = gamma;
}

bool scanCameraXml(const std::string& path, ClipInfo& info) {
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return false;
    const uint64_t size = file.size();
    std::string window;
    bool found = false;
    const auto scan = [&] {
        found = found || contains(window, kModelMarker) || contains(window, kGammaMarker);
        scanWindow(window, info);
    };
    file.seek(0);
    if (file.read(kWindowBytes, window)) scan();
    if (size > kWindowBytes) {
        file.seek(size - kWindowBytes);
        if (file.read(kWindowBytes, window)) scan();
    }
    return found;
}

ClipInfo readClipInfo(const std::string& path) {
    ClipInfo info;
    try {
        const AssetInfo asset = openAsset(path);
        for (const MetadataItem& item : asset.metadata) {
            if (!contains(decodeUtf8(item.identifier, true), "model") || !item.stringValue) continue;
            info.camera = *item.stringValue;
        }
        if (const std::optional<std::string> named = cameraName(asset.metadata, path)) info.camera = *named;
        if (!asset.videoTracks.empty()) {
            info.prores = asset.videoTracks.front().prores != ProResFlavour::none;
            switch (asset.videoTracks.front().transfer) {
                case TransferFunction::hlg: info.detected = Look::hlg, info.hdr = true; break;
                case TransferFunction::pq: info.detected = Look::pq, info.hdr = true; break;
                case TransferFunction::other: break;
            }
        }
    } catch (...) {
        // Not a movie we can open: no metadata and no transfer function, the scan still runs.
    }
    try {
        // Without XML in the clip (copied by another tool, re-wrapped, or a
        // camera that writes it only beside the clip), the camera's sidecar
        // is read the same way.
        if (!scanCameraXml(path, info))
            if (const std::optional<std::string> sidecar = sonySidecar(path)) scanCameraXml(*sidecar, info);
    } catch (...) {
        // Out of memory for a window: keep what was found.
    }
    return info;
}

}  // namespace kolvex
