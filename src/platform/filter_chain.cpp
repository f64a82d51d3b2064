// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/filter_chain.h"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mem.h>
}

#include "platform/cpu_budget.h"

namespace kolvex::av {

// Builds the video chain: a buffer source shaped like `first`, the parsed filters and a
// buffersink, all living in graph_, so source_ and sink_ are borrowed pointers. Frames then enter
// through push and leave through pull.
FilterChain::FilterChain(const std::string& filters, const AVFrame* first, AVRational timeBase,
                         const std::string& path, int threads)
    : graph_(avfilter_graph_alloc()), path_(path) {
    if (!graph_) throw std::bad_alloc();
    // The filters (scaling, deinterlacing) work in slices, on at least two threads.
    graph_->nb_threads = std::max(2, threads > 0 ? threads : availableCpus());
    char args[512];
    // FFmpeg marks an unknown aspect ratio with a numerator of 0, as in 0/1; such pictures count
    // as square-pixelled.
    const AVRational sar = first->sample_aspect_ratio.num > 0 ? first->sample_aspect_ratio : AVRational{1, 1};
    snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", first->width,
             first->height, first->format, timeBase.num, timeBase.den, sar.num, sar.den);
    build("buffer", args, "buffersink", filters, "Could not set up the colour conversion of");
}

FilterChain::FilterChain(const std::string& filters, const AVFrame* first, int frameSize, const std::string& path)
    : graph_(avfilter_graph_alloc()), path_(path) {
    if (!graph_) throw std::bad_alloc();
    AVChannelLayout layout{};
    // A layout with only a channel count names no speakers, so the default one for that count
    // stands in: 2 channels become stereo, and a count of 0 is raised to 1, mono.
    if (first->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || first->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&layout, std::max(1, first->ch_layout.nb_channels));
    else
        av_channel_layout_copy(&layout, &first->ch_layout);
    char channels[256] = {};
    av_channel_layout_describe(&layout, channels, sizeof channels);
    av_channel_layout_uninit(&layout);
    const char* format = av_get_sample_fmt_name(AVSampleFormat(first->format));
    char args[512];
    // The time base is one sample: at 48000 Hz it is 1/48000, so a frame of 1024 samples moves the
    // time on by 1024.
    snprintf(args, sizeof args, "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", first->sample_rate,
             first->sample_rate, format ? format : "none", channels);
    build("abuffer", args, "abuffersink", filters, "Could not set up the audio conversion of");
    // Comes after build, which sets sink_.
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
    // The names are seen from outside the parsed chain: the source's open output "in" feeds the
    // chain's first input, and the chain's last output goes to the sink's open input "out".
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source_;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink_;
    int ret = avfilter_graph_parse_ptr(graph_.get(), filters.c_str(), &inputs, &outputs, nullptr);
    // Parsing leaves any unconnected ends in these two lists, so both are freed before ret is
    // checked; a throw from check would otherwise leak them.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    check(ret, what, path_);
    // Settles formats and links between the filters; no frame can pass before this succeeds.
    check(avfilter_graph_config(graph_.get(), nullptr), what, path_);
}

// KEEP_REF makes the source take its own reference, so the caller's frame stays usable after the
// call.
void FilterChain::push(AVFrame* frame) {
    check(av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF),
          "Could not convert the colours of", path_);
}

AVRational FilterChain::timeBase() const { return av_buffersink_get_time_base(sink_); }

// One push may yield no frame or several, so call this until it returns false. `out` should arrive
// without a reference, since the sink moves its frame in.
bool FilterChain::pull(AVFrame* out) {
    const int ret = av_buffersink_get_frame(sink_, out);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return false;
    check(ret, "Could not convert the colours of", path_);
    return true;
}

}  // namespace kolvex::av
