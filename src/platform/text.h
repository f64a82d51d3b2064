// SPDX-License-Identifier: GPL-3.0-or-later
// Text taken from files: every text leaves the platform layer as valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvex {

// Appends one code point to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t cp);

// Calls `emit` with each code point of `bytes` read as UTF-8, each maximal
// invalid subsequence giving U+FFFD (the practice Unicode recommends).
template <class Emit>
void forEachCodePoint(std::string_view bytes, Emit&& emit) {
    char32_t cp = 0;
    int needed = 0, seen = 0;
    uint8_t lower = 0x80, upper = 0xBF;
    for (size_t i = 0; i < bytes.size();) {
        const uint8_t b = uint8_t(bytes[i]);
        if (needed == 0) {
            ++i;
            if (b < 0x80) {
                emit(char32_t(b));
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1, cp = b & 0x1F;
            } else if (b >= 0xE0 && b <= 0xEF) {
                if (b == 0xE0) lower = 0xA0;
                if (b == 0xED) upper = 0x9F;
                needed = 2, cp = b & 0x0F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0) lower = 0x90;
                if (b == 0xF4) upper = 0x8F;
                needed = 3, cp = b & 0x07;
            } else {
                emit(char32_t(0xFFFD));
            }
            continue;
        }
        if (b < lower || b > upper) {
            // The sequence so far is one invalid subpart; this byte starts afresh.
            emit(char32_t(0xFFFD));
            cp = 0, needed = 0, seen = 0, lower = 0x80, upper = 0xBF;
            continue;
        }
        ++i;
        lower = 0x80, upper = 0xBF;
        cp = cp << 6 | (b & 0x3F);
        if (++seen == needed) {
            emit(cp);
            cp = 0, needed = 0, seen = 0;
        }
    }
    if (needed != 0) emit(char32_t(0xFFFD));
}

// `bytes` as valid UTF-8: unchanged when they are, invalid bytes replaced otherwise.
std::string validUtf8(std::string_view bytes);

// The longest prefix of `text` of at most `maxBytes` bytes that does not end
// inside a UTF-8 sequence (bytes that are not UTF-8 count one by one).
std::string utf8Prefix(const std::string& text, size_t maxBytes);

}  // namespace kolvex
