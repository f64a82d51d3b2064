// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/av.h"

#include "platform/index_budget.h"

extern "C" {
#include <libavutil/mem.h>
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

// Set when the program starts, before any FFmpeg call. Damaged files are
// reported through errors; FFmpeg's own log ("Detected moov in a free or hoov
// atom.") would only clutter the terminal. No single allocation may exceed
// the largest picture plane accepted: a damaged index (a sample table of
// absurd length in a 100 KB file) asked the demuxer for 1.5 GB at once.
[[maybe_unused]] const bool quiet = [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(size_t(maxPixels) * 2 + (size_t(1) << 20));
    return true;
}();

}  // namespace

void FormatCloser::operator()(AVFormatContext* f) const {
    const auto index = uint64_t(reinterpret_cast<uintptr_t>(f ? f->opaque : nullptr));  // see openMovie
    avformat_close_input(&f);
    releaseIndex(index);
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

}  // namespace kolvex::av
