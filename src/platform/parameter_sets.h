// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream's parameter sets say about how its pictures can be decoded,
// read from the extradata (an hvcC record, or Annex B NAL units) where
// libavcodec keeps it to itself. Internal to src/platform/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolvex {

// True when the extradata of an HEVC stream holds picture parameter sets and
// every one codes its pictures in wavefront rows (entropy_coding_sync): the
// decoder can then spread a single picture over several threads. False when
// there is none, or one is cut short.
bool hevcWavefronts(const uint8_t* extradata, size_t size);

// The size of the length before each NAL unit of a packet, from an avcC or
// hvcC record (1 to 4 bytes); 0 when the packets are Annex B (start codes),
// as a record-less extradata says.
int nalLengthSize(const uint8_t* extradata, size_t size, bool hevc);

// True when a packet holds one picture that no other picture refers to
// (H.264: nal_ref_idc 0; HEVC: a sub-layer non-reference type) and nothing
// else but delimiters and filler: leaving it out changes no other picture,
// as the standards' own dropping of such pictures. False for anything else,
// parameter sets and SEI included, or a packet that does not parse.
bool unreferencedPicture(const uint8_t* data, size_t size, int lengthSize, bool hevc);

}  // namespace kolvex
