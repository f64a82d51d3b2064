// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/camera_metadata.h"

#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/asset.h"
#include "platform/files.h"

namespace kolvex {
namespace {

using boxes::u32;

// Builds the boxes that carry a camera's make, model, date or Sony XML into the written movie.
// addCameraRecording appends to a parsed moov, whereas sonyXmlBox returns one finished, serialised
// box, taken from the clip's own top-level boxes or else from its sidecar. Both XML routes pass
// through sonyXmlAsBt709. Payloads are plain concatenated strings, and boxes::serialise adds the
// headers and sizes.
std::string u16(unsigned v) { return {char(v >> 8 & 0xff), char(v & 0xff)}; }

std::string box(uint32_t type, const std::string& payload) { return boxes::serialise({type, payload, {}}); }

// A QuickTime user data text item: its length, the language (undetermined), the text.
std::string textItem(uint32_t type, const std::string& text) {
    // The length is a 16-bit count of the text's bytes alone, without the 4 bytes before it:
    // "Sony" is stored as 00 04 55 c4 and then the text.
    return box(type, u16(unsigned(text.size())) + u16(0x55c4) + text);
}

// The metadata keys and their UTF-8 values, as a `meta` box of handler mdta.
boxes::Box keysBox(const std::vector<std::pair<std::string, std::string>>& items) {
    const std::string hdlr = box(fourCC("hdlr"), u32(0) + u32(0) + "mdta" + std::string(12, '\0') + '\0');
    std::string keys = u32(0) + u32(uint32_t(items.size()));
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        // An entry's size counts its own 4 bytes and the 4 of "mdta": the 24 letters of
        // com.apple.quicktime.make give 32.
        keys += u32(uint32_t(items[i].first.size() + 8)) + "mdta" + items[i].first;
        // An ilst item has no name of its own: its type is the 1-based position of its key, so
        // both lists must be filled in the same order. In the data box, 1 marks the value as UTF-8
        // and 0 is the locale.
        list += box(uint32_t(i + 1), box(fourCC("data"), u32(1) + u32(0) + items[i].second));
    }
    return {fourCC("meta"), u32(0) + hdlr + box(fourCC("keys"), keys) + box(fourCC("ilst"), list), {}};
}

}  // namespace

std::optional<uint64_t> movieTime(const CameraRecording& recording) {
    if (!recording.date) return std::nullopt;
    // 2082844800 seconds lie between the start of 1904 and that of 1970, so a Unix time of 0
    // becomes 2082844800.
    const int64_t since1904 = recording.date->unixTime() + 2082844800;
    // Zero and negative results are refused before the cast, which would turn a negative one into
    // a huge time.
    if (since1904 <= 0) return std::nullopt;
    return uint64_t(since1904);
}

void addCameraRecording(boxes::Box& moov, const CameraRecording& recording) {
    std::string udta;
    std::vector<std::pair<std::string, std::string>> keys;
    if (recording.make) {
        // The type is given as a number because © is the single byte 0xa9 here, but two bytes in
        // UTF-8.
        udta += textItem(0xa96d616b, *recording.make);  // ©mak
        keys.emplace_back("com.apple.quicktime.make", *recording.make);
    }
    if (recording.model) {
        udta += textItem(0xa96d6f64, *recording.model);  // ©mod
        keys.emplace_back("com.apple.quicktime.model", *recording.model);
    }
    if (recording.date) {
        udta += textItem(0xa9646179, recording.date->isoText());  // ©day
        keys.emplace_back("com.apple.quicktime.creationdate", recording.date->isoText());
    }
    // Both lists are filled together, so this one test covers the user data too, and a recording
    // without fields leaves moov untouched.
    if (keys.empty()) return;
    // Appending may move the existing children, so pointers obtained earlier from moov.child must
    // not be used afterwards.
    moov.children.push_back({fourCC("udta"), udta, {}});
    moov.children.push_back(keysBox(keys));
}

std::string sonyXmlAsBt709(std::string xml) {
    for (const std::string_view marker : {std::string_view("CaptureGammaEquation\" value=\""),
                                          std::string_view("CaptureColorPrimaries\" value=\"")}) {
        // Each marker ends at the value's opening quote, so only the text up to the next quote is
        // replaced, whatever its length. The search resumes at the new value, which contains no
        // marker, so the loop moves on.
        for (size_t at = xml.find(marker); at != std::string::npos; at = xml.find(marker, at)) {
            at += marker.size();
            const size_t end = xml.find('"', at);
            if (end == std::string::npos) break;
            xml.replace(at, end - at, "rec709");
        }
    }
    return xml;
}

namespace {

// The XML of a Sony sidecar as the camera embeds it: a `meta` box of handler
// nrtm holding an `xml ` box.
std::optional<std::string> sidecarXmlBox(const std::string& path) {
    const std::optional<std::string> sidecar = sonySidecar(path);
    if (!sidecar) return std::nullopt;
    const int fd = openRegularFile(*sidecar);
    if (fd < 0) return std::nullopt;
    std::string xml(1 << 20, '\0');  // a few kilobytes; anything larger is not the camera's
    size_t got = 0;
    // Stops at the end of the file or when the buffer is full, whichever comes first.
    for (ssize_t n; got < xml.size() && (n = ::read(fd, xml.data() + got, xml.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        got += size_t(n);
    }
    ::close(fd);
    xml.resize(got);
    // A full buffer cannot show whether the file went on, so even one of exactly 1 MiB is refused.
    if (xml.find("<NonRealTimeMeta") == std::string::npos || got == (size_t(1) << 20)) return std::nullopt;
    const std::string hdlr =
        box(fourCC("hdlr"), u32(0) + u32(0) + "nrtm" + std::string(12, '\0') + "Non-Real Time Metadata" + '\0');
    return box(fourCC("meta"), u32(0) + hdlr + box(fourCC("xml "), u32(0) + sonyXmlAsBt709(xml)));
}

}  // namespace

std::optional<std::string> sonyXmlBox(const std::string& path) {
    const int fd = openRegularFile(path);
    // A clip that cannot be opened ends here, without a look at the sidecar.
    if (fd < 0) return std::nullopt;
    std::optional<std::string> found;
    // Listing and reading the boxes can throw; catching that here lets control reach the close
    // below and then the sidecar.
    try {
        for (const auto& [type, extent] : boxes::topLevel(fd)) {
            // The XML is a few kilobytes; anything far larger is not it.
            if (type != fourCC("meta") || extent.size > (uint64_t(1) << 24)) continue;
            const std::optional<boxes::Box> meta = boxes::parse(boxes::readExtent(fd, extent));
            // meta is not on the index path, so parse leaves its whole payload in head, and the
            // boxes inside are split by hand after the 4 bytes of version and flags.
            if (!meta || meta->head.size() < 4) continue;
            // A full box: version and flags, then the handler and the xml box.
            std::vector<boxes::Box> children = boxes::parseAll(std::string_view(meta->head).substr(4));
            // Sony's handler: "Non-Real Time Metadata".
            const bool sony = std::any_of(children.begin(), children.end(), [](const boxes::Box& b) {
                return b.type == fourCC("hdlr") && b.head.size() >= 12 && boxes::readU32(b.head, 8) == fourCC("nrtm");
            });
            if (!sony) continue;
            bool xml = false;
            for (boxes::Box& child : children)
                if (child.type == fourCC("xml ") && child.head.size() >= 4) {
                    // The xml box starts with version and flags as well; these 4 bytes are kept
                    // apart from the text.
                    child.head = child.head.substr(0, 4) + sonyXmlAsBt709(child.head.substr(4));
                    xml = true;
                }
            if (!xml) continue;
            // Rebuilt from all children in their old order, since "rec709" may differ in length
            // from the value it replaces and so change the sizes.
            std::string head = meta->head.substr(0, 4);
            for (const boxes::Box& child : children) head += boxes::serialise(child);
            found = box(fourCC("meta"), head);
            break;
        }
    } catch (const std::exception&) {
        // Unreadable: the movie goes without.
    }
    ::close(fd);
    return found ? found : sidecarXmlBox(path);
}

}  // namespace kolvex
