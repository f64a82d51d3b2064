// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/recording.h"

#include <unistd.h>

#include <cstdio>

#include "platform/av.h"
#include "platform/open_movie.h"

namespace kolvex {
namespace {

// The user data's identifier in the SEI message, and the block's own mark.
constexpr std::string_view mdpmUuid("\x17\xee\x8c\x60\xf8\x4d\x11\xd9\x8c\xd6\x08\x00\x20\x0c\x9a\x66", 16);
// Follows the identifier directly; recordingInPicture strips both, so parseMdpm starts at the
// entry count.
constexpr std::string_view mdpmMark = "MDPM";
// The pictures looked at: the block comes with the first of each group.
constexpr int packetsRead = 48;

// One decimal digit per half byte: 0x59 gives 59. Check with validBcd first, since 0x1f would give
// 25.
int bcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0f); }
bool validBcd(uint8_t b) { return (b >> 4) < 10 && (b & 0x0f) < 10; }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end; January and February
    // belong to the year before.
    y -= m <= 2;
    // Rounds towards minus infinity, so years before 0 land in the right 400-year era and yoe
    // stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 1970-01-01 itself: era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + int64_t(doe) - 719468;
}

const char* makeName(unsigned code) {
    switch (code) {
        case 0x0103: return "Panasonic";
        case 0x0108: return "Sony";
        case 0x1011: return "Canon";
        case 0x1104: return "JVC";
        // An unknown code leaves the make unset instead of failing the parse.
        default: return nullptr;
    }
}

// The bytes of a NAL unit's payload without its emulation prevention bytes
// (0x03 after two zero bytes), up to `limit` bytes.
std::string unescaped(std::string_view bytes, size_t limit) {
    std::string out;
    int zeros = 0;
    for (const char c : bytes) {
        // The limit counts bytes written, not bytes read, so skipped escape bytes do not shorten
        // the result.
        if (out.size() >= limit) break;
        if (zeros >= 2 && c == '\x03') {
            zeros = 0;
            continue;
        }
        zeros = c == '\0' ? zeros + 1 : 0;
        out += c;
    }
    return out;
}

}  // namespace

int64_t RecordingDate::unixTime() const {
    // The fields are local time, so the offset is taken away: 12:00 at +120 minutes is 10:00 UTC.
    return daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second -
           int64_t(offsetMinutes) * 60;
}

std::string RecordingDate::isoText() const {
    char text[40];
    // The sign is printed on its own, so the division works on the magnitude: -210 becomes
    // "-0330".
    const int offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d%02d", year, month, day, hour, minute,
                  second, offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string Timecode::text() const {
    char out[24];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d%c%02d", hours, minutes, seconds, dropFrame ? ';' : ':', frames);
    return out;
}

std::string CameraRecording::camera() const {
    if (make && model) return *make + " " + *model;
    return make ? *make : model ? *model : std::string();
}

CameraRecording parseMdpm(std::string_view block) {
    CameraRecording r;
    if (block.empty()) return r;
    // The block is a count byte followed by entries of five bytes, a tag and four data bytes.
    const size_t count = uint8_t(block[0]);
    std::string model;
    uint8_t zone = 0, y1 = 0, y2 = 0, month = 0;
    bool haveDay = false, haveYear = false;
    RecordingDate date;
    // A block shorter than its count promises yields just its complete entries.
    for (size_t i = 0; i < count && 1 + 5 * i + 5 <= block.size(); ++i) {
        const std::string_view e = block.substr(1 + 5 * i, 5);
        const uint8_t tag = uint8_t(e[0]);
        const uint8_t d[4] = {uint8_t(e[1]), uint8_t(e[2]), uint8_t(e[3]), uint8_t(e[4])};
        switch (tag) {
            case 0x13:  // timecode: frames, seconds, minutes, hours; flags in the high bits
                // Flag bits are masked off before the digits are checked. A first byte of 0x52
                // means frame 12 with the drop-frame flag 0x40 set.
                if (validBcd(d[0] & 0x3f) && validBcd(d[1] & 0x7f) && validBcd(d[2] & 0x7f) && validBcd(d[3] & 0x3f)) {
                    const Timecode t{bcd(d[3] & 0x3f), bcd(d[2] & 0x7f), bcd(d[1] & 0x7f), bcd(d[0] & 0x3f),
                                     (d[0] & 0x40) != 0};
                    if (t.hours < 24 && t.minutes < 60 && t.seconds < 60) r.timecode = t;
                }
                break;
            case 0x18:  // time zone, year (two BCD bytes), month
                // Year and month wait in locals, since the date needs entry 0x19 as well and the
                // two may come in either order.
                zone = d[0], y1 = d[1], y2 = d[2], month = d[3];
                haveYear = validBcd(y1) && validBcd(y2) && validBcd(month);
                break;
            case 0x19:  // day, hour, minute, second
                if (validBcd(d[0]) && validBcd(d[1]) && validBcd(d[2]) && validBcd(d[3])) {
                    date.day = bcd(d[0]), date.hour = bcd(d[1]), date.minute = bcd(d[2]), date.second = bcd(d[3]);
                    haveDay = true;
                }
                break;
            case 0xe0:
                if (const char* name = makeName(unsigned(d[0]) << 8 | d[1])) r.make = name;
                break;
            case 0xe4: case 0xe5: case 0xe6: case 0xe7: case 0xe8:  // the model's name, four letters each
                // An unprintable byte, such as zero padding, ends this entry's letters only; later
                // entries still append theirs in block order.
                for (const uint8_t c : d)
                    if (c >= 0x20 && c < 0x7f) model += char(c);
                    else break;
                break;
            default: break;
        }
    }
    if (haveYear && haveDay) {
        date.year = bcd(y1) * 100 + bcd(y2);
        date.month = bcd(month);
        // The zone: sign 0x20, hours in 0x1e, a half hour in 0x01 (0x40: summer time, included).
        const int minutes = ((zone >> 1) & 0x0f) * 60 + (zone & 0x01) * 30;
        date.offsetMinutes = zone & 0x20 ? -minutes : minutes;
        // Valid digits can still be out of range, such as month 0x99. Second 60 is let through for
        // a leap second.
        if (date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31 && date.hour < 24 &&
            date.minute < 60 && date.second < 61)
            r.date = date;
    }
    if (!model.empty()) r.model = model;
    return r;
}

std::optional<std::string> sonySidecar(const std::string& path) {
    const size_t slash = path.rfind('/') + 1;  // npos + 1: no folder
    const size_t dot = path.rfind('.');
    // The last dot must lie inside the file name, after its first character; a dot in a folder's
    // name or a leading one is no extension.
    if (dot == std::string::npos || dot <= slash) return std::nullopt;
    const std::string stem = path.substr(0, dot);
    // "/a/00001.MTS" is tried as "/a/00001M01.XML" first; the spellings matter on a case-sensitive
    // file system.
    for (const char* suffix : {"M01.XML", "M01.xml", "m01.xml"}) {
        const std::string sidecar = stem + suffix;
        if (::access(sidecar.c_str(), R_OK) == 0) return sidecar;
    }
    return std::nullopt;
}

CameraRecording recordingInPicture(std::string_view picture) {
    CameraRecording found;
    for (size_t at = picture.find(mdpmUuid); at != std::string_view::npos; at = picture.find(mdpmUuid, at + 1)) {
        // The limit of 1280 bytes is the mark, the count byte and the 255 entries one byte can
        // count; the rest of the picture is not copied.
        const std::string block = unescaped(picture.substr(at + mdpmUuid.size()), 4 + 1 + 5 * 255);
        if (!block.starts_with(mdpmMark)) continue;
        const CameraRecording r = parseMdpm(std::string_view(block).substr(mdpmMark.size()));
        // Fields are filled one by one and the first value wins, so a later block only adds what
        // is still missing.
        if (!found.make) found.make = r.make;
        if (!found.model) found.model = r.model;
        if (!found.date) found.date = r.date;
        if (!found.timecode) found.timecode = r.timecode;
    }
    return found;
}

CameraRecording readCameraRecording(const std::string& path) {
    CameraRecording found;
    // Any exception ends the search, and the fields found up to then are returned; callers see
    // gaps, not errors.
    try {
        if (!av::isTransportStream(path)) return found;
        av::Format f = av::openMovie(path, true);
        const int video = av_find_best_stream(f.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video < 0 || f->streams[video]->codecpar->codec_id != AV_CODEC_ID_H264) return found;
        av::Packet packet = av::newPacket();
        // Only video packets count towards the limit; audio and other packets in between are
        // skipped.
        for (int read = 0; read < packetsRead && av_read_frame(f.get(), packet.get()) >= 0;) {
            if (packet->stream_index == video) {
                ++read;
                const CameraRecording r = recordingInPicture(
                    std::string_view(reinterpret_cast<const char*>(packet->data), size_t(packet->size)));
                if (!found.make) found.make = r.make;
                if (!found.model) found.model = r.model;
                if (!found.date) found.date = r.date;
                if (!found.timecode) found.timecode = r.timecode;
            }
            // Released after parsing, because recordingInPicture reads the packet's bytes in
            // place.
            av_packet_unref(packet.get());
            // The model is not waited for, so a clip that names none does not read on to the
            // limit.
            if (found.date && found.timecode && found.make) break;
        }
    } catch (...) {
        // Not readable: nothing found.
    }
    return found;
}

}  // namespace kolvex
