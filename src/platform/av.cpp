// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/av.h"

#include "colour/grade.h"
#include "platform/cpu_budget.h"
#include "platform/boxes.h"
#include "platform/files.h"
#include "platform/index_guard.h"
#include "platform/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace kolvex::av {

std::string text(int averror) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, buf, sizeof buf);
    return buf;
}

Error error(const std::string& what, const std::string& path, int averror) {
    return Error(ErrorKind::media, averror, what + " " + path + ": " + text(averror));
}

int check(int ret, const std::string& what, const std::string& path) {
    if (ret < 0) throw error(what, path, ret);
    return ret;
}

namespace {

// The index memory of all movies open at once (libavformat's entries, as their
// sample tables claim them) is bounded: a quarter of the memory budget, shared
// by the analyses that run side by side. openMovie reserves a movie's part and
// keeps the amount in its `opaque`; closing gives it back.
std::atomic<uint64_t> indexInUse{0};

}  // namespace

void FormatCloser::operator()(AVFormatContext* f) const {
    const auto index = uint64_t(reinterpret_cast<uintptr_t>(f ? f->opaque : nullptr));  // see openMovie
    avformat_close_input(&f);
    indexInUse -= index;
}
void CodecCloser::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void FrameFreer::operator()(AVFrame* f) const { av_frame_free(&f); }
void PacketFreer::operator()(AVPacket* p) const { av_packet_free(&p); }
void GraphFreer::operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
void OutputFreer::operator()(AVFormatContext* f) const { avformat_free_context(f); }
void IoFreer::operator()(AVIOContext* io) const {
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
}

Frame newFrame() {
    Frame f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

Packet newPacket() {
    Packet p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

namespace {

void checkSizes(const AVFormatContext* f, const std::string& path) {
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVCodecParameters* par = f->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || (par->width == 0 && par->height == 0)) continue;
        const int ret = av_image_check_size2(unsigned(par->width), unsigned(par->height), maxPixels,
                                             AV_PIX_FMT_NONE, 0, nullptr);
        if (ret < 0 || par->width > maxSide || par->height > maxSide)
            throw Error(ErrorKind::media, AVERROR(EINVAL),
                        "Frame size " + std::to_string(par->width) + "×" + std::to_string(par->height) +
                            " refused in " + path + ": " + text(AVERROR(EINVAL)));
    }
}

// Sets `field` to `unspecified` when its code is not below `count`; reads
// and writes it as a number only.
template <class Enum>
void clearUnknown(Enum& field, int count, int unspecified) {
    static_assert(sizeof(Enum) == sizeof(int));
    int code;
    std::memcpy(&code, &field, sizeof code);
    if (code < 0 || code >= count) std::memcpy(&field, &unspecified, sizeof code);
}

}  // namespace

void clearUnknownColourCodes(AVCodecParameters* par) {
    clearUnknown(par->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    clearUnknown(par->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    clearUnknown(par->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    clearUnknown(par->color_space, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    clearUnknown(par->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

void clearUnknownColourCodes(AVFrame* frame) {
    clearUnknown(frame->color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    clearUnknown(frame->color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    clearUnknown(frame->color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    clearUnknown(frame->colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    clearUnknown(frame->chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

void fillMissingColourTags(AVColorPrimaries& primaries, AVColorTransferCharacteristic& transfer,
                           AVColorSpace& matrix) {
    if (transfer == AVCOL_TRC_ARIB_STD_B67 || transfer == AVCOL_TRC_SMPTE2084) {
        if (primaries == AVCOL_PRI_UNSPECIFIED) primaries = AVCOL_PRI_BT2020;
        if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = AVCOL_SPC_BT2020_NCL;
    }
    if (primaries == AVCOL_PRI_BT2020) {
        if (transfer == AVCOL_TRC_UNSPECIFIED) transfer = AVCOL_TRC_BT2020_10;
        if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = AVCOL_SPC_BT2020_NCL;
    }
}

namespace {

struct ColourTags {
    AVColorRange range;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
};

ColourTags tagsOf(const AVCodecParameters* par) {
    return {par->color_range, par->color_primaries, par->color_trc, par->color_space};
}

// Each tag the container states replaces the other's.
void preferContainer(const ColourTags& container, AVColorRange& range, AVColorPrimaries& primaries,
                     AVColorTransferCharacteristic& transfer, AVColorSpace& matrix) {
    if (container.range != AVCOL_RANGE_UNSPECIFIED) range = container.range;
    if (container.primaries != AVCOL_PRI_UNSPECIFIED) primaries = container.primaries;
    if (container.transfer != AVCOL_TRC_UNSPECIFIED) transfer = container.transfer;
    if (container.matrix != AVCOL_SPC_UNSPECIFIED) matrix = container.matrix;
    fillMissingColourTags(primaries, transfer, matrix);
}

}  // namespace

void settleColourTags(AVFrame* frame, const AVCodecParameters* par) {
    clearUnknownColourCodes(frame);
    preferContainer(tagsOf(par), frame->color_range, frame->color_primaries, frame->color_trc, frame->colorspace);
}

namespace {

// A movie whose index would not fit in what is left of the budget now is
// refused (real files claim a few MB).
uint64_t reserveIndex(uint64_t bytes, const std::string& path) {
    const uint64_t budget = memoryBudget() / 4;
    uint64_t used = indexInUse.load();
    do {
        if (bytes > budget || used > budget - bytes)
            throw Error(ErrorKind::media, AVERROR(ENOMEM),
                        "The index of " + path + " is too large to read now: " + text(AVERROR(ENOMEM)));
    } while (!indexInUse.compare_exchange_weak(used, used + bytes));
    return bytes;
}

}  // namespace

bool isTransportStream(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext == ".mts" || ext == ".m2ts";
}

namespace {

// Set when the program starts, before any FFmpeg call. Damaged files are
// reported through errors; FFmpeg's own log ("Detected moov in a free or hoov
// atom.") would only clutter the terminal. No single allocation may exceed
// the largest picture plane accepted: a damaged index (a sample table of
// absurd length in a 100 KB file) asked the demuxer for 1.5 GB at once.
const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(size_t(maxPixels) * 2 + (size_t(1) << 20));
    return true;
}();

}  // namespace

Format openMovie(const std::string& path, bool probe) {
    (void)quiet;
    Dictionary opts;
    opts.set("protocol_whitelist", "file");
    const bool ts = isTransportStream(path);
    opts.set("format_whitelist", ts ? "mpegts" : "mov");
    if (!ts) opts.set("enable_drefs", "0");
    const AVInputFormat* demuxer = av_find_input_format(ts ? "mpegts" : "mov");
    // A transport stream states its streams' parameters only in their packets.
    probe = probe || ts;
    // Only a regular file, opened by the name of the descriptor checked (so
    // the path cannot be swapped meanwhile); the "file:" prefix keeps the name
    // from being taken for another protocol.
    const RegularFile file(path);
    const std::string url = "file:" + file.reopenPath();
    const boxes::Source source(file.fd());
    uint64_t index = 0;
    try {
        index = ts ? 0 : reserveIndex(indexMemory(source, path), path);
    } catch (const boxes::ReadError& e) {
        throw error("Could not read", path, AVERROR(e.error));
    }
    // The context is made by avformat_open_input itself, after every check
    // above that may throw, and is owned by `f` as soon as it exists.
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, url.c_str(), demuxer, &opts.d);
    if (ret < 0) {  // nothing is left allocated on failure
        indexInUse -= index;
        // libavformat takes a read that failed for the end of the file, and
        // then finds the index damaged: the reason is the disk's.
        if (const int e = ts ? 0 : indexReadError(source)) throw error("Could not read", path, AVERROR(e));
        throw error("Could not open", path, ret);
    }
    Format f(raw);
    f->opaque = reinterpret_cast<void*>(uintptr_t(index));  // given back when it is closed
    av_free(f->url);  // messages name the file, not the descriptor
    f->url = av_strdup(path.c_str());
    for (unsigned i = 0; i < f->nb_streams; ++i) clearUnknownColourCodes(f->streams[i]->codecpar);
    checkSizes(f.get(), path);
    if (probe) {
        // Probing replaces the container's colour tags with the bitstream's;
        // the container's are the ones that count.
        std::vector<ColourTags> container;
        for (unsigned i = 0; i < f->nb_streams; ++i) container.push_back(tagsOf(f->streams[i]->codecpar));
        // Decoders opened while probing get the same size limit. Their pictures
        // serve only to learn the stream's parameters: no inverse transform and
        // no loop filter (a 4K H.264 keyframe costs 15 % less).
        std::vector<AVDictionary*> codecOpts(f->nb_streams, nullptr);
        for (auto& d : codecOpts) {
            av_dict_set_int(&d, "max_pixels", maxPixels, 0);
            av_dict_set(&d, "skip_idct", "all", 0);
            av_dict_set(&d, "skip_loop_filter", "all", 0);
        }
        ret = avformat_find_stream_info(f.get(), codecOpts.data());
        for (auto& d : codecOpts) av_dict_free(&d);
        if (ret < 0) throw error("Could not read the streams of", path, ret);
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            AVCodecParameters* par = f->streams[i]->codecpar;
            clearUnknownColourCodes(par);
            const ColourTags stated = i < container.size() ? container[i] : tagsOf(par);  // probing may add streams
            preferContainer(stated, par->color_range, par->color_primaries, par->color_trc, par->color_space);
        }
        checkSizes(f.get(), path);
    }
    return f;
}

Codec openDecoder(const AVFormatContext* format, int index, int threads, const std::string& path,
                  bool skipLoopFilter, int threadTypes) {
    if (index < 0 || unsigned(index) >= format->nb_streams)
        throw Error(ErrorKind::media, AVERROR_STREAM_NOT_FOUND,
                    "No stream " + std::to_string(index) + " in " + path + ": " + text(AVERROR_STREAM_NOT_FOUND));
    const AVStream* st = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) throw error("No decoder for the video of", path, AVERROR_DECODER_NOT_FOUND);
    Codec c(avcodec_alloc_context3(codec));
    if (!c) throw std::bad_alloc();
    check(avcodec_parameters_to_context(c.get(), st->codecpar), "Could not set up the decoder of", path);
    c->pkt_timebase = st->time_base;
    c->thread_count = threads > 0 ? threads : 1;
    c->thread_type = threadTypes;
    if (skipLoopFilter) c->skip_loop_filter = AVDISCARD_ALL;
    Dictionary opts;
    opts.set("max_pixels", std::to_string(maxPixels));
    check(avcodec_open2(c.get(), codec, &opts.d), "Could not open the decoder of", path);
    return c;
}

namespace {

// The picture's signal as the HDR → SDR conversion reads it. The peak is the
// content light level's MaxCLL, else the mastering display's peak, else
// 1000 cd/m², for PQ too (as ffmpeg's tonemap filter takes it).
Signal signalOf(const AVFrame* frame) {
    Signal s;
    s.transfer = frame->color_trc == AVCOL_TRC_ARIB_STD_B67 ? Transfer::hlg
                 : frame->color_trc == AVCOL_TRC_SMPTE2084  ? Transfer::pq
                                                            : Transfer::sdr;
    s.bt2020 = frame->color_primaries == AVCOL_PRI_BT2020;
    double peak = 0;
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL))
        peak = reinterpret_cast<const AVContentLightMetadata*>(sd->data)->MaxCLL / 100.0;
    if (const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
        peak <= 0 && sd) {
        const auto* m = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd->data);
        if (m->has_luminance) peak = av_q2d(m->max_luminance) / 100.0;
    }
    s.peak = peak > 0 ? float(peak) : 10.f;
    return s;
}

}  // namespace

std::optional<YuvImage> yuvView(const AVFrame* frame) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                           AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
        !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3)
        return std::nullopt;
    const int depth = d->comp[0].depth;
    // Each component alone in its plane, LSB-aligned (no P010-style shift).
    for (int i = 0; i < d->nb_components; ++i)
        if (d->comp[i].plane != i || d->comp[i].shift != 0 || d->comp[i].depth != depth ||
            d->comp[i].step != (depth > 8 ? 2 : 1))
            return std::nullopt;
    if (depth < 8 || depth > 16 || d->log2_chroma_w > 1 || d->log2_chroma_h > 1) return std::nullopt;
    YuvImage v;
    v.width = frame->width;
    v.height = frame->height;
    v.bitDepth = depth;
    v.log2ChromaW = d->log2_chroma_w;
    v.log2ChromaH = d->log2_chroma_h;
    switch (frame->colorspace) {
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_FCC: v.matrix = YuvMatrix::bt601; break;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL: v.matrix = YuvMatrix::bt2020; break;
        case AVCOL_SPC_BT709: v.matrix = YuvMatrix::bt709; break;
        default:
            // Untagged: HD and larger pictures are BT.709, SD ones BT.601.
            v.matrix = (frame->width >= 1280 || frame->height >= 720) ? YuvMatrix::bt709 : YuvMatrix::bt601;
            break;
    }
    const AVPixelFormat f = AVPixelFormat(frame->format);
    v.fullRange = frame->color_range == AVCOL_RANGE_JPEG || f == AV_PIX_FMT_YUVJ420P ||
                  f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P ||
                  f == AV_PIX_FMT_YUVJ411P;
    v.signal = signalOf(frame);
    for (int i = 0; i < 4; ++i) {
        const bool present = i < d->nb_components;
        v.data[i] = present ? frame->data[i] : nullptr;
        v.stride[i] = present ? frame->linesize[i] : 0;
    }
    return v;
}

bool needsBt709(const AVFrame* f) { return toBt709(Look::normal, signalOf(f)); }

FilterChain::FilterChain(const std::string& filters, const AVFrame* first, AVRational timeBase,
                         const std::string& path, int threads)
    : graph_(avfilter_graph_alloc()), path_(path) {
    if (!graph_) throw std::bad_alloc();
    // The filters (scaling, deinterlacing) work in slices, on at least two threads.
    graph_->nb_threads = std::max(2, threads > 0 ? threads : availableCpus());
    char args[512];
    const AVRational sar = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", first->width,
             first->height, first->format, timeBase.num, timeBase.den, sar.num, sar.den);
    build("buffer", args, "buffersink", filters, "Could not set up the colour conversion of");
}

FilterChain::FilterChain(const std::string& filters, const AVFrame* first, int frameSize, const std::string& path)
    : graph_(avfilter_graph_alloc()), path_(path) {
    if (!graph_) throw std::bad_alloc();
    AVChannelLayout layout{};
    if (first->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || first->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&layout, std::max(1, first->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&layout, &first->ch_layout);
    char channels[256] = {};
    av_channel_layout_describe(&layout, channels, sizeof channels);
    av_channel_layout_uninit(&layout);
    const char* format = av_get_sample_fmt_name(AVSampleFormat(first->format));
    char args[512];
    snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", first->sample_rate,
             first->sample_rate, format ? format : "none", channels);
    build("abuffer", args, "abuffersink", filters, "Could not set up the audio conversion of");
    if (frameSize > 0) av_buffersink_set_frame_size(sink_, unsigned(frameSize));
}

void FilterChain::build(const char* source, const char* args, const char* sink, const std::string& filters,
                        const char* what) {
    check(avfilter_graph_create_filter(&source_, avfilter_get_by_name(source), "in", args, nullptr, graph_.get()),
          what, path_);
    check(avfilter_graph_create_filter(&sink_, avfilter_get_by_name(sink), "out", nullptr, nullptr, graph_.get()),
          what, path_);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    int ret = avfilter_graph_parse_ptr(graph_.get(), filters.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(ret, what, path_);
    check(avfilter_graph_config(graph_.get(), nullptr), what, path_);
}

void FilterChain::push(AVFrame* frame) {
    check(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF),
          "Could not convert the colours of", path_);
}

AVRational FilterChain::timeBase() const { return av_buffersink_get_time_base(sink_); }

bool FilterChain::pull(AVFrame* out) {
    const int ret = av_buffersink_get_frame(sink_, out);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return false;
    check(ret, "Could not convert the colours of", path_);
    return true;
}

}  // namespace kolvex::av
