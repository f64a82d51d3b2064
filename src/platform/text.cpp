// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/text.h"

namespace kolvex {

// Encodes code points as UTF-8, repairs byte strings and cuts text between sequences. Repair
// decodes with forEachCodePoint and re-encodes each result through appendUtf8. Cutting works on
// the bytes directly and replaces nothing.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

std::string validUtf8(std::string_view bytes) {
    std::string out;
    // Only a first guess: a lone invalid byte becomes U+FFFD, three bytes, so the result can
    // outgrow it.
    out.reserve(bytes.size());
    forEachCodePoint(bytes, [&](char32_t cp) { appendUtf8(out, cp); });
    return out;
}

std::string utf8Prefix(const std::string& text, size_t maxBytes) {
    size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xE ? 3 : lead >> 3 == 0x1E ? 4 : 1;
        // A missing or wrong continuation byte makes the lead count alone; length = 1 also ends
        // this loop.
        for (size_t i = 1; i < length; ++i)
            if (at + i >= text.size() || (static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) length = 1;
        // With C3 A9 and maxBytes 1, length is 2, so the result is empty.
        if (at + length > maxBytes) break;
        at += length;
    }
    return text.substr(0, at);
}

}  // namespace kolvex
