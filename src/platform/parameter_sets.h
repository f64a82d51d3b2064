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

}  // namespace kolvex
