// SPDX-License-Identifier: GPL-3.0-or-later
#include "movie_probe.h"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace kolvex::test {

std::vector<const StreamProbe*> MovieProbe::of(const std::string& type) const {
    std::vector<const StreamProbe*> out;
    for (const StreamProbe& s : streams)
        if (s.type == type) out.push_back(&s);
    return out;
}

MovieProbe probeMovie(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    struct Close {
        AVFormatContext** f;
        ~Close() { avformat_close_input(f); }
    } close{&fmt};
    if (avformat_find_stream_info(fmt, nullptr) < 0) throw std::runtime_error("no stream info in " + path);

    MovieProbe probe;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) probe.tags[e->key] = e->value;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* p = fmt->streams[i]->codecpar;
        StreamProbe s;
        const char* type = av_get_media_type_string(p->codec_type);
        s.type = type ? type : "";
        s.codec = avcodec_get_name(p->codec_id);
        char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
        s.tag = av_fourcc_make_string(tag, p->codec_tag);
        const char* profile = avcodec_profile_name(p->codec_id, p->profile);
        s.profile = profile ? profile : "";
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            const char* pf = av_get_pix_fmt_name(AVPixelFormat(p->format));
            s.pixelFormat = pf ? pf : "";
        }
        s.primaries = av_color_primaries_name(p->color_primaries);
        s.transfer = av_color_transfer_name(p->color_trc);
        s.matrix = av_color_space_name(p->color_space);
        probe.streams.push_back(std::move(s));
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        StreamProbe& s = probe.streams[pkt->stream_index];
        const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
        if (pkt->pts != AV_NOPTS_VALUE) s.times.push_back(double(pkt->pts) * av_q2d(tb));
        s.packets.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    for (StreamProbe& s : probe.streams) std::sort(s.times.begin(), s.times.end());
    return probe;
}

}  // namespace kolvex::test
