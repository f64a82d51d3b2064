// SPDX-License-Identifier: GPL-3.0-or-later
// Shared plumbing of the platform's FFmpeg code: owning handles, error
// texts, the one safe way to open a file, decoders, frame views and
// libavfilter chains. Internal to src/platform/.
#pragma once

#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "colour/image.h"
#include "platform/asset.h"
#include "platform/error.h"
#include "platform/pictures.h"

namespace kolvex::av {

// Largest frame accepted: 16384 × 16384 and no more samples than that.
constexpr int maxSide = 16384;
constexpr int64_t maxPixels = int64_t(maxSide) * maxSide;

std::string text(int averror);  // FFmpeg's own text for an AVERROR

// An Error "<what> <path>: <FFmpeg's text>" in the media domain.
Error error(const std::string& what, const std::string& path, int averror);
// Throws error(what, path, ret) when ret < 0; returns ret otherwise.
int check(int ret, const std::string& what, const std::string& path);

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

// AVCHD clips (.mts, .m2ts in any letter case) are MPEG transport streams.
bool isTransportStream(const std::string& path);

// Opens `path` (absolute) through the file protocol as an MPEG transport
// stream (isTransportStream, always probed) with that demuxer only, or else
// with the QuickTime/MP4 demuxer only, without following external data
// references; refuses frame sizes
// above maxSide before anything is decoded. probe: also read the streams'
// parameters from their first packets (avformat_find_stream_info); the
// container's colour tags then still win over the bitstream's, and missing
// ones are filled (fillMissingColourTags).
Format openMovie(const std::string& path, bool probe);

// FFmpeg passes the colour codes of damaged files on unchecked (a ProRes frame
// header may say transfer 127). A code outside its enumeration becomes
// "unspecified" here, before anything reads it as the enumeration, which would
// be undefined behaviour. openMovie does this for every stream.
void clearUnknownColourCodes(AVCodecParameters* par);
void clearUnknownColourCodes(AVFrame* frame);

// Colour tags that are missing, filled from those present: an HLG or PQ
// transfer means BT.2020 primaries and matrix; BT.2020 primaries mean the
// BT.2020 matrix and, without a transfer, the BT.2020 SDR curve (BT.709's).
// Without any tag nothing is filled (untagged pictures are taken as BT.709).
void fillMissingColourTags(AVColorPrimaries& primaries, AVColorTransferCharacteristic& transfer,
                           AVColorSpace& matrix);

// A decoded frame's colour tags as the analysis reads them: the container's
// (`par` of a stream opened without probing) wherever it states one, the
// bitstream's otherwise, then filled (fillMissingColourTags).
void settleColourTags(AVFrame* frame, const AVCodecParameters* par);

// A decoder for stream `index` of `format`. threads 0 = one (no threading),
// of the kinds in threadTypes (FF_THREAD_FRAME, FF_THREAD_SLICE) the codec has.
// skipLoopFilter: cheaper, slightly different pictures (for measuring).
Codec openDecoder(const AVFormatContext* format, int index, int threads, const std::string& path,
                  bool skipLoopFilter = false, int threadTypes = FF_THREAD_FRAME | FF_THREAD_SLICE);

// The picture view of a planar Y'CbCr frame, or nullopt for any other layout;
// its signal from the frame's colour tags and HDR side data.
std::optional<YuvImage> yuvView(const AVFrame* frame);

// True when a decoded picture is HDR or BT.2020, from its own tags (see
// settleColourTags): toBt709 for a look that is not HDR.
bool needsBt709(const AVFrame* frame);

// Frames through a libavfilter chain, in order, keeping their times.
class FilterChain {
public:
    // `filters` is a filter chain (e.g. "scale=…,format=…") applied to frames
    // shaped like `first`, whose times are in `timeBase`; filters that work in
    // slices use up to `threads` threads (0: the CPUs the process may use).
    FilterChain(const std::string& filters, const AVFrame* first, AVRational timeBase, const std::string& path,
                int threads = 0);
    // An audio chain for frames shaped like `first` (their times in 1 /
    // its sample rate), ending in frames of `frameSize` samples (0: any).
    FilterChain(const std::string& filters, const AVFrame* first, int frameSize, const std::string& path);
    void push(AVFrame* frame);              // nullptr: end of input
    bool pull(AVFrame* out);                // false when no frame is ready (or at the end)
    AVRational timeBase() const;            // of the frames pulled (a deinterlacer halves it)

private:
    void build(const char* source, const char* args, const char* sink, const std::string& filters, const char* what);
    Graph graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    std::string path_;
};

// `src` (any layout libswscale reads) scaled to sw × sh (0 × 0: its own size)
// as 8-bit RGBA and turned upright by `transform`; see uprightRgba in
// pictures.h. `accurate`: exact rounding and every chroma sample (slower on
// large pictures), else libswscale's fast conversion.
RgbaImage8 uprightRgba(const AVFrame* src, const Transform& transform, int sw, int sh, const std::string& path,
                       bool accurate);

// `src`, an HLG, PQ or BT.2020 picture (needsBt709), scaled to sw × sh, brought
// to SDR BT.709 by the grade's own conversion (convertToBt709), as 8-bit RGBA
// turned upright by `transform`.
RgbaImage8 uprightRgbaAsBt709(const AVFrame* src, const Transform& transform, int sw, int sh,
                              const std::string& path);

}  // namespace kolvex::av
