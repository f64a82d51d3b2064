// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/clip_info.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/asset.h"
#include "platform/files.h"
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

void scanCameraXml(const std::string& path, ClipInfo& info) {
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return;
    const uint64_t size = file.size();
    std::string window;
    file.seek(0);
    if (file.read(kWindowBytes, window)) scanWindow(window, info);
    if (size > kWindowBytes) {
        file.seek(size - kWindowBytes);
        if (file.read(kWindowBytes, window)) scanWindow(window, info);
    }
}

ClipInfo readClipInfo(const std::string& path) {
    ClipInfo info;
    try {
        const AssetInfo asset = openAsset(path);
        for (const MetadataItem& item : asset.metadata) {
            if (!contains(decodeUtf8(item.identifier, true), "model") || !item.stringValue) continue;
            info.camera = *item.stringValue;
        }
        if (!asset.videoTracks.empty()) {
            info.width = asset.videoTracks.front().naturalWidth;
            info.height = asset.videoTracks.front().naturalHeight;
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
        scanCameraXml(path, info);
    } catch (...) {
        // Out of memory for a window: keep what was found.
    }
    return info;
}

}  // namespace kolvex
