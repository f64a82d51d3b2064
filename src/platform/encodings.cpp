// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/encodings.h"

#include <algorithm>
#include <cmath>
#include <string>

extern "C" {
#include <libavutil/opt.h>
}

#include "platform/boxes.h"

namespace kolvex {

Encoding encodingOf(OutputCodec codec, bool alpha) {
    switch (codec) {
        case OutputCodec::hevcMain10:
            return {"libx265", AV_PIX_FMT_YUV420P10LE, fourCC("hvc1")};
        case OutputCodec::h264High: return {"libx264", AV_PIX_FMT_YUV420P, fourCC("avc1")};
        case OutputCodec::prores4444: {
            const AVPixelFormat f = alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE;
            return {"prores_ks", f, fourCC("ap4h"), 4};
        }
        case OutputCodec::prores422hq:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apch"), 3};
        case OutputCodec::prores422:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apcn"), 2};
        case OutputCodec::prores422lt:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apcs"), 1};
        case OutputCodec::prores422proxy:
            return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apco"), 0};
        // DNxHR's own sample entry; 'AVdn' is DNxHD's.
        case OutputCodec::dnxhrHqx: return {"dnxhd", AV_PIX_FMT_YUV422P10LE, fourCC("AVdh")};
    }
    return encodingOf(OutputCodec::hevcMain10, false);
}

int keyframeInterval(AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0) return 1;
    return int(std::max<int64_t>(1, 2 * int64_t(rate.num) / rate.den));
}

HevcLevel hevcLevel(int width, int height, double fps, int64_t bitRate) {
    // The general tier and level limits of HEVC, Main tier: largest picture
    // (luma samples), luma samples per second, bit rate and buffer (kbit/s, kbit).
    struct Row {
        int idc;
        int64_t pictureSamples, samplesPerSecond;
        int maxKbps, bufferKbits;
    };
    static constexpr Row rows[] = {
        {10, 36864, 552960, 128, 350},
        {20, 122880, 3686400, 1500, 1500},
        {21, 245760, 7372800, 3000, 3000},
        {30, 552960, 16588800, 6000, 6000},
        {31, 983040, 33177600, 10000, 10000},
        {40, 2228224, 66846720, 12000, 12000},
        {41, 2228224, 133693440, 20000, 20000},
        {50, 8912896, 267386880, 25000, 25000},
        {51, 8912896, 534773760, 40000, 40000},
        {52, 8912896, 1069547520, 60000, 60000},
        {60, 35651584, 1069547520, 60000, 60000},
        {61, 35651584, 2139095040, 120000, 120000},
        {62, 35651584, 4278190080, 240000, 240000},
    };
    const int64_t samples = int64_t(width) * height;
    const double perSecond = double(samples) * std::max(fps, 0.0);
    const int64_t longest = std::max(width, height);
    for (const Row& r : rows) {
        // Neither side may be longer than the square root of 8 × the largest picture.
        if (samples <= r.pictureSamples && longest * longest <= 8 * r.pictureSamples &&
            perSecond <= double(r.samplesPerSecond) && bitRate < int64_t(r.maxKbps) * 1000)
            return {r.idc, r.maxKbps, r.bufferKbits};
    }
    const Row& top = rows[std::size(rows) - 1];
    return {top.idc, top.maxKbps, top.bufferKbits};
}

void configureEncoder(AVCodecContext* c, AVDictionary** opts, const Encoding& encoding, const VideoSettings& settings,
                      AVRational rate, AVRational keyframeRate, int cpus) {
    const int64_t bitRate = settings.averageBitRate > 0 ? settings.averageBitRate : 12000000;
    const std::string keyint = std::to_string(keyframeInterval(keyframeRate));
    switch (settings.codec) {
        case OutputCodec::hevcMain10: {
            c->framerate = rate;
            c->thread_count = 0;  // x265 then picks its frame threads for the pool (1 would serialise the frames)
            c->chroma_sample_location = AVCHROMA_LOC_LEFT;
            // Main tier at the lowest level that holds the picture, its rate
            // and the bit rate, with the level's buffer: many hardware
            // decoders refuse High tier. A bit rate past the highest level's
            // is held to it.
            const HevcLevel level = hevcLevel(c->width, c->height, av_q2d(rate), bitRate);
            c->bit_rate = std::min(bitRate, int64_t(level.maxKbps) * 1000);
            // "fast": barely slower than "veryfast" and 1.5× faster than "medium",
            // so a batch of clips finishes in reasonable time at near medium's
            // quality for the bit rate. x265's pool is sized to the CPUs this
            // process may use: its NUMA code would otherwise start a thread for
            // every CPU of the machine. x265 prints to the terminal itself, past
            // FFmpeg's log: it is kept silent, its failures are our errors.
            // Closed GOPs with a keyframe at least every 2 s keep editors
            // scrubbing quickly; scene cuts still get their own.
            av_dict_set(opts, "preset", "fast", 0);
            av_dict_set(opts, "profile", "main10", 0);
            std::string params = "log-level=none:pools=" + std::to_string(cpus) + ":keyint=" + keyint +
                                 ":open-gop=0:high-tier=0:level-idc=" + std::to_string(level.idc) +
                                 ":vbv-maxrate=" + std::to_string(level.maxKbps) +
                                 ":vbv-bufsize=" + std::to_string(level.bufferKbits);
            if (settings.encoderFrameThreads > 0) params += ":frame-threads=" + std::to_string(settings.encoderFrameThreads);
            if (settings.encoderLookahead >= 0) params += ":rc-lookahead=" + std::to_string(settings.encoderLookahead);
            if (settings.encoderBFrames >= 0) params += ":bframes=" + std::to_string(settings.encoderBFrames);
            av_dict_set(opts, "x265-params", params.c_str(), 0);
            break;
        }
        case OutputCodec::h264High: {
            c->framerate = rate;
            c->bit_rate = bitRate;
            c->thread_count = cpus;
            c->chroma_sample_location = AVCHROMA_LOC_LEFT;
            c->gop_size = keyframeInterval(keyframeRate);
            if (settings.encoderLookahead >= 0) av_dict_set_int(opts, "rc-lookahead", settings.encoderLookahead, 0);
            if (settings.encoderBFrames >= 0) c->max_b_frames = settings.encoderBFrames;
            // x264's own default preset: at these bit rates it is still several
            // times faster than HEVC.
            av_dict_set(opts, "preset", "medium", 0);
            av_dict_set(opts, "profile", "high", 0);
            av_dict_set(opts, "x264-params", "open-gop=0", 0);
            break;
        }
        case OutputCodec::dnxhrHqx:
            // Resolution independent: the profile alone sets the data rate.
            av_dict_set(opts, "profile", "dnxhr_hqx", 0);
            c->thread_count = cpus;
            break;
        case OutputCodec::prores4444:
        case OutputCodec::prores422hq:
        case OutputCodec::prores422:
        case OutputCodec::prores422lt:
        case OutputCodec::prores422proxy: {
            // prores_ks, not prores: its rate control holds the flavour's data
            // rate, so a 422 HQ output is the size a 422 HQ file should be; prores
            // spent 2.3× that rate on noisy 1080p HQ here (433 against 191 Mbit/s).
            // At HQ the two ran at the same speed; prores_ks is slower only at the
            // small flavours (2.3× at LT).
            c->profile = encoding.profile;
            c->thread_count = cpus;
            if (c->pix_fmt == AV_PIX_FMT_YUVA444P10LE) av_dict_set(opts, "alpha_bits", "16", 0);
            av_dict_set(opts, "vendor", "apl0", 0);
            break;
        }
    }
}

}  // namespace kolvex
