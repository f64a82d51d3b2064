// SPDX-License-Identifier: GPL-3.0-or-later
// The raw camera-XML scan on arbitrary bytes. Besides crashes, checks what
// must hold for any window: findings are only ever Sony ones, and applying the
// same window twice changes nothing more.
#include <string_view>

#include "analysis/clip_info.h"
#include "harness.h"

namespace kolvex::fuzz {

std::string scanWindowInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ClipInfo once;
    scanWindow(bytes, once);
    if (once.camera != unknownCamera && once.camera.rfind("Sony ", 0) != 0) return "camera not from the XML: " + once.camera;
    if (once.detected != Look::normal && once.detected != Look::slog3cine && once.detected != Look::slog3 &&
        once.detected != Look::slog2)
        return "look the XML cannot give: " + std::string(caseName(once.detected));
    if (once.hdr) return "hdr set by the XML";
    ClipInfo twice = once;
    scanWindow(bytes, twice);
    if (!(twice == once)) return "a second scan of the same window changed the findings";
    return {};
}

}  // namespace kolvex::fuzz

KOLVEX_FUZZ_ENTRY(kolvex::fuzz::scanWindowInput)
