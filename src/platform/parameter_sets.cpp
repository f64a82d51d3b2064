// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/parameter_sets.h"

#include <optional>
#include <span>
#include <vector>

namespace kolvex {

namespace {

using Bytes = std::span<const uint8_t>;

constexpr int ppsType = 34;

// The payload of a NAL unit without its emulation prevention bytes (the 3 in
// 00 00 03).
std::vector<uint8_t> rbsp(Bytes nal) {
    std::vector<uint8_t> out;
    out.reserve(nal.size());
    int zeros = 0;
    for (uint8_t b : nal) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

// Reads bits most significant first; any read past the end fails the parse.
class Bits {
public:
    explicit Bits(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

    std::optional<uint32_t> u(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= bytes_.size() * 8) return std::nullopt;
            v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
            ++at_;
        }
        return v;
    }
    // Exp-Golomb, unsigned; a signed value reads the same bits.
    std::optional<uint32_t> ue() {
        int zeros = 0;
        for (;;) {
            const auto bit = u(1);
            if (!bit) return std::nullopt;
            if (*bit) break;
            if (++zeros > 31) return std::nullopt;
        }
        const auto rest = u(zeros);
        if (!rest) return std::nullopt;
        return uint32_t((uint64_t(1) << zeros) - 1 + *rest);
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
};

// entropy_coding_sync_enabled_flag of a picture parameter set (the NAL unit
// after its two-byte header); nullopt when the set is cut short.
std::optional<bool> wavefronts(Bytes pps) {
    const std::vector<uint8_t> bytes = rbsp(pps);
    Bits b(bytes);
    // The fields before the flag, in order: ids, flags, QP defaults and offsets.
    if (!b.ue() || !b.ue() || !b.u(1) || !b.u(1) || !b.u(3) || !b.u(1) || !b.u(1) || !b.ue() || !b.ue() ||
        !b.ue() || !b.u(1) || !b.u(1))
        return std::nullopt;
    const auto cuQpDelta = b.u(1);
    if (!cuQpDelta || (*cuQpDelta && !b.ue())) return std::nullopt;
    if (!b.ue() || !b.ue() || !b.u(1) || !b.u(1) || !b.u(1) || !b.u(1) || !b.u(1)) return std::nullopt;
    const auto sync = b.u(1);
    if (!sync) return std::nullopt;
    return *sync == 1;
}

// The NAL units of an hvcC record: its arrays after the 23-byte header.
std::optional<std::vector<Bytes>> recordUnits(Bytes d) {
    std::vector<Bytes> units;
    size_t at = 23;
    for (unsigned arrays = d[22]; arrays > 0; --arrays) {
        if (at + 3 > d.size()) return std::nullopt;
        unsigned count = unsigned(d[at + 1]) << 8 | d[at + 2];
        at += 3;
        for (; count > 0; --count) {
            if (at + 2 > d.size()) return std::nullopt;
            const size_t length = size_t(d[at]) << 8 | d[at + 1];
            at += 2;
            if (at + length > d.size()) return std::nullopt;
            units.push_back(d.subspan(at, length));
            at += length;
        }
    }
    return units;
}

// The NAL units between Annex B start codes (00 00 01).
std::vector<Bytes> annexBUnits(Bytes d) {
    std::vector<Bytes> units;
    std::optional<size_t> start;
    for (size_t i = 0; i + 3 <= d.size(); ++i) {
        if (d[i] || d[i + 1] || d[i + 2] != 1) continue;
        if (start) units.push_back(d.subspan(*start, i - *start));
        start = i + 3;
        i += 2;
    }
    if (start) units.push_back(d.subspan(*start));
    return units;
}

}  // namespace

bool hevcWavefronts(const uint8_t* extradata, size_t size) {
    if (!extradata || size < 4) return false;
    const Bytes d(extradata, size);
    const bool record = size >= 23 && d[0] == 1;
    std::vector<Bytes> units;
    if (record) {
        auto r = recordUnits(d);
        if (!r) return false;
        units = std::move(*r);
    } else {
        units = annexBUnits(d);
    }
    int sets = 0;
    for (Bytes nal : units) {
        if (nal.size() < 3 || ((nal[0] >> 1) & 0x3f) != ppsType) continue;
        const std::optional<bool> w = wavefronts(nal.subspan(2));
        if (!w || !*w) return false;
        ++sets;
    }
    return sets > 0;
}

int nalLengthSize(const uint8_t* extradata, size_t size, bool hevc) {
    const size_t at = hevc ? 21 : 4;  // lengthSizeMinusOne in the record's header
    if (!extradata || size <= at || extradata[0] != 1) return 0;
    return (extradata[at] & 3) + 1;
}

bool unreferencedPicture(const uint8_t* data, size_t size, int lengthSize, bool hevc) {
    if (!data || size == 0) return false;
    const Bytes d(data, size);
    std::vector<Bytes> units;
    if (lengthSize == 0) {
        units = annexBUnits(d);
    } else {
        for (size_t at = 0; at < d.size();) {
            if (at + size_t(lengthSize) > d.size()) return false;
            size_t length = 0;
            for (int i = 0; i < lengthSize; ++i) length = length << 8 | d[at + i];
            at += size_t(lengthSize);
            if (length > d.size() - at) return false;
            units.push_back(d.subspan(at, length));
            at += length;
        }
    }
    bool picture = false;
    for (Bytes nal : units) {
        if (nal.empty()) continue;
        if (hevc) {
            if (nal.size() < 2) return false;
            const int type = (nal[0] >> 1) & 0x3f;
            if (type <= 14 && type % 2 == 0) {  // TRAIL_N … RSV_VCL_N14
                picture = true;
            } else if (type != 35 && type != 38) {  // delimiter, filler
                return false;
            }
        } else {
            const int type = nal[0] & 0x1f, ref = (nal[0] >> 5) & 3;
            if (type == 1 && ref == 0) {  // a slice of a non-reference picture
                picture = true;
            } else if (type != 9 && type != 12) {  // delimiter, filler
                return false;
            }
        }
    }
    return picture;
}

}  // namespace kolvex
