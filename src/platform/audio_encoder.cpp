// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/audio_encoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace kolvex::av {

// Opens both codecs up front, so an unsupported source fails here and not midway through the
// movie; the filter chain between them waits for the first decoded frame. The path serves only the
// error texts.
AudioEncoder::AudioEncoder(const AVStream* source, const std::string& path, Kind kind) : path_(path) {
    const AVCodec* dec = avcodec_find_decoder(source->codecpar->codec_id);
    if (!dec) throw error("No decoder for the audio of", path, AVERROR_DECODER_NOT_FOUND);
    decoder_.reset(avcodec_alloc_context3(dec));
    if (!decoder_) throw std::bad_alloc();
    check(avcodec_parameters_to_context(decoder_.get(), source->codecpar), "Could not set up the audio decoder of",
          path);
    // The codec parameters carry no time base, and drainDecoder rescales timestamps from this one.
    decoder_->pkt_timebase = source->time_base;
    check(avcodec_open2(decoder_.get(), dec, nullptr), "Could not open the audio decoder of", path);
    if (decoder_->sample_rate <= 0) throw error("No sample rate in the audio of", path, AVERROR_INVALIDDATA);

    const AVCodec* codec = avcodec_find_encoder(kind == Kind::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_S24LE);
    if (!codec) throw error("No audio encoder for", path, AVERROR_ENCODER_NOT_FOUND);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* e = encoder_.get();
    if (kind == Kind::pcm24) {
        e->sample_rate = decoder_->sample_rate;
        // A native layout is kept as it is; any other order becomes the default layout for its
        // channel count, or stereo when the count is unknown.
        if (decoder_->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
            check(av_channel_layout_copy(&e->ch_layout, &decoder_->ch_layout), "Could not set up the audio of", path);
        else
            av_channel_layout_default(&e->ch_layout, decoder_->ch_layout.nb_channels > 0 ? decoder_->ch_layout.nb_channels : 2);
        e->sample_fmt = AV_SAMPLE_FMT_S32;  // the encoder keeps the top 24 bits
    } else {
        // The source's rate is kept only if the encoder lists it: 44100 stays 44100, while 192000
        // falls back to 48000 and is resampled by the chain.
        e->sample_rate = 48000;
        for (const int* r = codec->supported_samplerates; r && *r; ++r)
            if (*r == decoder_->sample_rate) e->sample_rate = *r;
        // Anything but mono becomes stereo, so a 5.1 source is mixed down; the bit rate is 128
        // kbit/s per channel either way.
        const bool mono = decoder_->ch_layout.nb_channels == 1;
        av_channel_layout_default(&e->ch_layout, mono ? 1 : 2);
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->bit_rate = mono ? 128000 : 256000;
    }
    e->time_base = {1, e->sample_rate};
    e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the movie's sample entry holds the configuration
    check(avcodec_open2(e, codec, nullptr), "Could not open the audio encoder for", path);
}

// Sends one frame and hands on every packet that is ready; a null frame flushes the encoder. The
// packet is reused, so `write` has it only for the length of the call.
void AudioEncoder::encode(const AVFrame* frame, const std::function<void(AVPacket*)>& write) {
    check(avcodec_send_frame(encoder_.get(), frame), "Could not encode the audio of", path_);
    for (;;) {
        const int ret = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        check(ret, "Could not encode the audio of", path_);
        write(packet_.get());
        av_packet_unref(packet_.get());
    }
}

void AudioEncoder::drainDecoder(const std::function<void(AVPacket*)>& write) {
    for (;;) {
        const int ret = avcodec_receive_frame(decoder_.get(), decoded_.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) continue;  // a damaged frame: the decoder goes on with the next
        if (decoded_->sample_rate <= 0) continue;
        const int64_t t = decoded_->best_effort_timestamp;
        // From the stream's ticks to samples: 90000 at 1/90000 s becomes 48000 at 48 kHz. A
        // missing timestamp stays missing.
        decoded_->pts = t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                            : av_rescale_q(t, decoder_->pkt_timebase, {1, decoded_->sample_rate});
        // Built for the first frame as it is decoded: the stream's parameters
        // may not say its channels.
        const AVCodecContext* e = encoder_.get();
        // The encoder's frame_size is set by avcodec_open2: AAC wants a fixed number of samples
        // per frame, PCM reports 0 for any number.
        if (!chain_) {
            char layout[128] = {};
            av_channel_layout_describe(&e->ch_layout, layout, sizeof layout);
            chain_.emplace("aresample=" + std::to_string(e->sample_rate) + ",aformat=sample_fmts=" +
                               av_get_sample_fmt_name(e->sample_fmt) + ":channel_layouts=" + layout,
                           decoded_.get(), e->frame_size, path_);
        }
        chain_->push(decoded_.get());
        av_frame_unref(decoded_.get());
        // One decoded frame may yield no encoder frame or several, since the two sizes differ.
        while (chain_->pull(filtered_.get())) {
            encode(filtered_.get(), write);
            av_frame_unref(filtered_.get());
        }
    }
}

// A null packet ends the stream and must come last, as the encoder takes no frame after its flush.
void AudioEncoder::push(const AVPacket* packet, const std::function<void(AVPacket*)>& write) {
    const int ret = avcodec_send_packet(decoder_.get(), packet);
    // Damaged packets are passed over. EAGAIN is not expected, because each call drains the
    // decoder before it returns.
    if (ret < 0 && ret != AVERROR_INVALIDDATA && ret != AVERROR_EOF)
        check(ret, "Could not decode the audio of", path_);
    drainDecoder(write);
    if (packet) return;
    // Flushed in the order the data flows: decoder, chain, encoder. Without a single decoded frame
    // there is no chain to empty.
    if (chain_) {
        chain_->push(nullptr);
        while (chain_->pull(filtered_.get())) {
            encode(filtered_.get(), write);
            av_frame_unref(filtered_.get());
        }
    }
    encode(nullptr, write);
}

}  // namespace kolvex::av
