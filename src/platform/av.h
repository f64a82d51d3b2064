// SPDX-License-Identifier: GPL-3.0-or-later
// Shared plumbing of the platform's FFmpeg code: owning handles of FFmpeg's
// objects, option dictionaries, the largest frame accepted and the errors of
// failed FFmpeg calls. Internal to src/platform/.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "platform/error.h"

namespace kolvex::av {

// Largest frame accepted: 16384 × 16384 and no more samples than that.
constexpr int maxSide = 16384;
constexpr int64_t maxPixels = int64_t(maxSide) * maxSide;

std::string text(int averror);  // FFmpeg's own text for an AVERROR

// An Error "<what> <path>: <FFmpeg's text>" in the media domain.
Error error(const std::string& what, const std::string& path, int averror);
// Throws error(what, path, ret) when ret < 0; returns ret otherwise.
int check(int ret, const std::string& what, const std::string& path);

// Closing a movie also gives back the index memory openMovie reserved for it.
struct FormatCloser { void operator()(AVFormatContext* f) const; };
struct CodecCloser { void operator()(AVCodecContext* c) const; };
struct FrameFreer { void operator()(AVFrame* f) const; };
struct PacketFreer { void operator()(AVPacket* p) const; };
struct GraphFreer { void operator()(AVFilterGraph* g) const; };
using Format = std::unique_ptr<AVFormatContext, FormatCloser>;
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Graph = std::unique_ptr<AVFilterGraph, GraphFreer>;

// A muxer's context (an Output), and the I/O context of a muxer writing
// through callbacks (an Io), freed with its buffer.
struct OutputFreer { void operator()(AVFormatContext* f) const; };
struct IoFreer { void operator()(AVIOContext* io) const; };
using Output = std::unique_ptr<AVFormatContext, OutputFreer>;
using Io = std::unique_ptr<AVIOContext, IoFreer>;

// Options for an FFmpeg call, freed with whatever the call left unused.
struct Dictionary {
    AVDictionary* d = nullptr;
    Dictionary() = default;
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;
    ~Dictionary() { av_dict_free(&d); }
    void set(const char* key, const std::string& value) { av_dict_set(&d, key, value.c_str(), 0); }
    void set(const char* key, int64_t value) { av_dict_set_int(&d, key, value, 0); }
};

Frame newFrame();
Packet newPacket();

}  // namespace kolvex::av
