// SPDX-License-Identifier: GPL-3.0-or-later
// Re-encoding a source audio track: to AAC, for codecs that a QuickTime movie
// cannot carry (Opus, FLAC or Vorbis from an MP4) or a player may not read, or
// to 24-bit PCM for editors. Internal to src/platform/.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/av.h"
#include "platform/filter_chain.h"

namespace kolvex::av {

class AudioEncoder {
public:
    enum class Kind { aac, pcm24 };
    // A decoder for `source` and an encoder. AAC at a rate that leaves no
    // audible loss: mono stays mono at 128 kbit/s, two or more channels become
    // stereo at 256 kbit/s; the sample rate is kept where AAC has it, else
    // 48 kHz. PCM keeps the source's rate and channels. Throws kolvex::Error
    // when either cannot be opened.
    AudioEncoder(const AVStream* source, const std::string& path, Kind kind = Kind::aac);

    const AVCodecContext* encoder() const { return encoder_.get(); }

    // Decodes `packet` (nullptr: the end, everything left is flushed) and
    // passes each encoded packet, its times in encoder()->time_base, to
    // `write`. A packet that does not decode is skipped.
    void push(const AVPacket* packet, const std::function<void(AVPacket*)>& write);

private:
    void encode(const AVFrame* frame, const std::function<void(AVPacket*)>& write);
    void drainDecoder(const std::function<void(AVPacket*)>& write);

    std::string path_;
    Codec decoder_;
    Codec encoder_;
    std::optional<FilterChain> chain_;
    Frame decoded_ = newFrame();
    Frame filtered_ = newFrame();
    Packet packet_ = newPacket();
};

}  // namespace kolvex::av
