// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/open_movie.h"

#include <cctype>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include "platform/boxes.h"
#include "platform/colour_tags.h"
#include "platform/files.h"
#include "platform/index_budget.h"
#include "platform/index_guard.h"

namespace kolvex::av {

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

}  // namespace

bool isTransportStream(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext == ".mts" || ext == ".m2ts";
}

Format openMovie(const std::string& path, bool probe) {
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
        releaseIndex(index);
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

}  // namespace kolvex::av
