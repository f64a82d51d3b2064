// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/movie_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string_view>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/timecode.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/cpu_budget.h"
#include "platform/audio_encoder.h"
#include "platform/av.h"
#include "platform/open_movie.h"
#include "platform/frame_view.h"
#include "platform/boxes.h"
#include "platform/source_boxes.h"
#include "platform/encodings.h"
#include "platform/camera_metadata.h"
#include "platform/files.h"
#include "platform/movie_index.h"
#include "platform/source_record.h"
#include "platform/timeline.h"

namespace kolvex {

namespace fs = std::filesystem;
using boxes::SourceBoxes;
using boxes::TrackBoxes;

struct OutputFrame::Impl {
    av::Frame frame;
    YuvImage image;
};

OutputFrame::OutputFrame() = default;
OutputFrame::~OutputFrame() = default;
OutputFrame::OutputFrame(OutputFrame&&) noexcept = default;
OutputFrame& OutputFrame::operator=(OutputFrame&&) noexcept = default;
const YuvImage& OutputFrame::image() const { return impl->image; }

namespace {

uint32_t littleEndianTag(uint32_t code) {
    return MKTAG(code >> 24 & 0xff, code >> 16 & 0xff, code >> 8 & 0xff, code & 0xff);
}

// Output through a file descriptor the writer created itself (O_EXCL), so
// libavformat never opens or truncates a file by name.
int writeFd(void* opaque, uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buf + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += int(n);
    }
    return size;
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st;
        return fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t r = lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : int64_t(r);
}

// The QuickTime muxer's codec tag for a stream: the source's sample entry code
// where the muxer knows it for this codec, else its own. libavformat's lookup
// ignores letter case: a transport stream's registration code ('AC-3') would
// pass for the sample entry 'ac-3', which players do not know under that
// name. So a code in capitals is kept only when it is the muxer's own choice.
unsigned movTag(const AVOutputFormat* mov, const AVCodecParameters* par) {
    unsigned preferred = 0;
    if (!av_codec_get_tag2(mov->codec_tag, par->codec_id, &preferred)) return par->codec_tag;
    if (par->codec_tag == preferred) return par->codec_tag;
    bool capitals = false;
    for (int shift = 0; shift < 32; shift += 8) capitals |= std::isupper(int(par->codec_tag >> shift & 0xff)) != 0;
    if (!capitals && av_codec_get_id(mov->codec_tag, par->codec_tag) == par->codec_id) return par->codec_tag;
    return 0;
}

// Whether the QuickTime muxer takes a stream of these parameters as it is:
// a trial movie in memory with that stream alone. (Opus and FLAC it knows
// but refuses outside MP4; Vorbis it has no sample entry for.)
bool movCarries(const AVCodecParameters* par, AVRational timeBase) {
    if (par->codec_id == AV_CODEC_ID_NONE) return false;
    // A sample entry without channels or rate would be of no use to a player.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && (par->ch_layout.nb_channels <= 0 || par->sample_rate <= 0))
        return false;
    const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
    // A codec without a sample entry of the muxer's own (Blu-ray's LPCM) would
    // be written under the source's code, which no player reads.
    unsigned own = 0;
    if (!av_codec_get_tag2(mov->codec_tag, par->codec_id, &own)) return false;
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, mov, nullptr, nullptr) < 0 || !made) return false;
    const av::Output f(made);
    bool ok = false;
    if (AVStream* st = avformat_new_stream(f.get(), nullptr);
        st && avcodec_parameters_copy(st->codecpar, par) >= 0 && avio_open_dyn_buf(&f->pb) >= 0) {
        st->codecpar->codec_tag = movTag(mov, par);
        st->time_base = timeBase;
        ok = avformat_write_header(f.get(), nullptr) >= 0;
        uint8_t* bytes = nullptr;
        avio_close_dyn_buf(f->pb, &bytes);
        av_free(bytes);
        f->pb = nullptr;
    }
    return ok;
}

// Data tracks copied with the video: timecode, GoPro's telemetry, and every
// other timed metadata track of a QuickTime/MP4 source (iPhone 'mebx', GoPro
// 'fdsc', Sony 'rtmd', Pixel 'mett'). The muxer knows only the first two; the
// others it writes with an empty sample description, which the source's own
// boxes replace at the end (see rewriteIndex).
bool copiedData(const AVStream* st, bool haveBoxes) {
    const AVCodecParameters* par = st->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_DATA) return false;
    return par->codec_tag == MKTAG('t', 'm', 'c', 'd') || par->codec_tag == MKTAG('g', 'p', 'm', 'd') || haveBoxes;
}

// The encoded size for a picture of the given size: even sides for 4:2:0 and
// 4:2:2, for HEVC at least 32, below which x265 shrinks its coding blocks to
// sizes that no level allows at tall or wide pictures, and for DNxHR at least
// 256 × 120, its smallest picture. Players are told the picture's own size
// (track header and clean aperture).
std::pair<int, int> codedSize(OutputCodec codec, AVPixelFormat format, int width, int height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    const int w = d && d->log2_chroma_w ? (width + 1) & ~1 : width;
    const int h = d && d->log2_chroma_h ? (height + 1) & ~1 : height;
    if (codec == OutputCodec::hevcMain10) return {std::max(w, 32), std::max(h, 32)};
    if (codec == OutputCodec::dnxhrHqx) return {std::max(w, 256), std::max(h, 120)};
    return {w, h};
}

// The audio codecs that every player reads.
bool playable(AVCodecID id) { return id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP3; }

// Unreadable boxes: the movie gets what libavformat could read.
SourceBoxes readSourceBoxes(const std::string& path, std::string_view leftOutUuid) {
    const int fd = openRegularFile(path);
    if (fd < 0) return {};
    SourceBoxes s;
    try {
        s = boxes::readSourceBoxes(boxes::Source(fd), leftOutUuid);
    } catch (const std::exception&) {
    }
    ::close(fd);
    return s;
}

}  // namespace

// A source stream written into the movie: copied packet for packet, or (audio
// the movie cannot carry, or the output does not take) re-encoded.
struct CopiedStream {
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    std::unique_ptr<av::AudioEncoder> reencoder;  // when the audio is not copied
    av::Packet held;  // a data track's last packet, written when the next comes or at the end
    std::optional<av::Timeline> times;  // the stream's times made continuous (transport streams)
};

struct MovieWriter::Impl {
    int64_t lastVideoDts = AV_NOPTS_VALUE;  // of the last video packet written
    std::optional<PartFile> part;
    std::string tempPath, sourcePath, folder;  // tempPath: the part file's
    int fd = -1;
    bool committed = false, finished = false;
    VideoSettings settings;
    Encoding encoding{};
    int codedWidth = 0, codedHeight = 0;  // the encoded picture; settings hold the shown one

    av::Format source;  // a demuxer of its own for the audio, data tracks and metadata
    AVStream* sourceVideo = nullptr;
    SourceBoxes sourceBoxes;
    CameraRecording recording;          // an AVCHD source's date, make, model and timecode
    std::optional<std::string> sonyXml; // a Sony source's XML box, made BT.709
    av::Io io;       // the muxer's output, through fd
    av::Output out;  // freed before io, which it writes through
    av::Codec encoder;
    // The frames newFrame() hands out come from a pool: a fresh buffer per
    // frame would have the kernel clear megabytes of new pages every time.
    // A buffer still referenced when the writer goes returns to the pool
    // later, which then frees itself.
    std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> framePool{
        nullptr, [](AVBufferPool* p) { av_buffer_pool_uninit(&p); }};
    int frameLinesize[4] = {};
    AVStream* video = nullptr;
    std::vector<CopiedStream> copied;
    av::Packet packet = av::newPacket();
    av::Packet sourcePacket = av::newPacket();
    bool sourcePending = false, sourceEnded = true;
    std::optional<int64_t> end;  // where the movie ends, a time of the source video; none: the source's end
    // A transport stream's clock starts anywhere (and is made continuous,
    // av::Timeline): the movie's timeline starts at its first picture,
    // `origin`, a time of the source video. A QuickTime source keeps its times.
    bool transport = false;
    std::optional<int64_t> origin;
    // The source movie's end (microseconds; none when unknown or a transport
    // stream): no sample of the movie lasts past it.
    std::optional<int64_t> sourceEnd;
    // Presentation times of the last frames sent to the encoder (a frame
    // lasts until the next one), and the last rise between two.
    std::set<int64_t> sent;
    int64_t lastStep = 0;
    std::vector<std::string> notes;  // what was left out, and why
    std::optional<boxes::Box> sourceRecord;  // which source the movie is made from

    void createTemporary(const std::string& stem);
    void openEncoder(const VideoTrack& track);
    void openOutput(const VideoTrack& track, bool copyAudio);
    void chooseStreams(bool copyAudio);
    void writeEncoded();
    void writeCopiedUntil(std::optional<int64_t> videoPts, bool last = false);
    void writeCopied(CopiedStream& c, AVPacket* p);
    bool readSource();
    void rewriteIndex() const;
    void padEdges(AVFrame* f) const;
    // Moves a source packet (times in `tb`) onto the movie's timeline: ends
    // it at the source's end, and starts the timeline at the origin.
    void place(AVPacket* p, AVRational tb) const;
    int64_t videoDuration(int64_t pts) const;
    // Errors name the source and the folder, never the hidden temporary file.
    Error failure(const std::string& what, int ret) const {
        return writingError(what, ret, sourcePath, folder);
    }
};

void MovieWriter::Impl::createTemporary(const std::string& stem) {
    // The output may be read by whoever may read the source (less where the
    // umask says so), and by no one else.
    struct stat st;
    const mode_t mode = ::stat(sourcePath.c_str(), &st) == 0 ? (st.st_mode & 0666) : 0644;
    part.emplace(folder, stem, mode);
    fd = part->fd();
    tempPath = part->path();
}

void MovieWriter::Impl::openEncoder(const VideoTrack& track) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoding.encoder);
    if (!codec) throw failure(std::string("No ") + encoding.encoder + " encoder for", AVERROR_ENCODER_NOT_FOUND);
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    AVCodecContext* c = encoder.get();
    c->width = codedWidth;
    c->height = codedHeight;
    c->pix_fmt = encoding.format;
    c->time_base = sourceVideo->time_base;
    c->sample_aspect_ratio = sourceVideo->codecpar->sample_aspect_ratio.num > 0
                                 ? sourceVideo->codecpar->sample_aspect_ratio
                                 : AVRational{1, 1};
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->codec_tag = littleEndianTag(encoding.tag);
    if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int cpus = settings.encoderThreads > 0 ? settings.encoderThreads : availableCpus();
    // The rate control counts in the rounded rate; the keyframes in the
    // source's own (30 frames at 29.97 fps are more than a second).
    const AVRational sourceRate = track.nominalFrameRate > 0 ? av_d2q(track.nominalFrameRate, 100000) : AVRational{30, 1};
    const AVRational rate = settings.expectedFrameRate > 0 ? AVRational{settings.expectedFrameRate, 1} : sourceRate;
    av::Dictionary opts;
    configureEncoder(c, &opts.d, encoding, settings, rate, sourceRate, cpus);
    const int ret = avcodec_open2(c, codec, &opts.d);
    if (ret < 0)
        throw Error(ErrorKind::media, ret,
                    "The video encoder cannot take a picture of " + std::to_string(settings.width) + " × " +
                        std::to_string(settings.height) + " for " + sourcePath + ": " + av::text(ret));
}

// The first audio track the movie can carry as it is (for OutputAudio::playable
// one that every player reads; for pcm24 none); else the first one that
// decodes, re-encoded to AAC (or PCM); and the timecode and telemetry tracks.
void MovieWriter::Impl::chooseStreams(bool copyAudio) {
    const OutputAudio audio = settings.audio;
    for (unsigned i = 0; i < source->nb_streams && copyAudio && audio != OutputAudio::pcm24 && copied.empty(); ++i) {
        AVStream* st = source->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && movCarries(st->codecpar, st->time_base) &&
            (audio == OutputAudio::copy || playable(st->codecpar->codec_id)))
            copied.push_back({st, nullptr, nullptr, nullptr, std::nullopt});
    }
    const av::AudioEncoder::Kind kind =
        audio == OutputAudio::pcm24 ? av::AudioEncoder::Kind::pcm24 : av::AudioEncoder::Kind::aac;
    for (unsigned i = 0; i < source->nb_streams && copyAudio && copied.empty(); ++i) {
        AVStream* st = source->streams[i];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        try {
            // PCM that the movie cannot carry as it is (Blu-ray's LPCM) stays
            // PCM, unless audio every player reads was asked for.
            const AVCodecDescriptor* d = avcodec_descriptor_get(st->codecpar->codec_id);
            const bool pcm = d && std::string_view(d->name).starts_with("pcm_") && audio == OutputAudio::copy;
            copied.push_back({st, nullptr,
                              std::make_unique<av::AudioEncoder>(st, sourcePath, pcm ? av::AudioEncoder::Kind::pcm24 : kind),
                              nullptr, std::nullopt});
        } catch (const Error&) {
            // No decoder for this one: the next audio track may have one.
        }
    }
    // A data track that describes other tracks goes only with one of them
    // (not, say, with the still picture of a motion photo, which is left out).
    std::vector<uint32_t> kept;
    auto idOf = [&](const AVStream* st) {
        return unsigned(st->index) < sourceBoxes.tracks.size() ? sourceBoxes.tracks[size_t(st->index)].id : 0;
    };
    kept.push_back(idOf(sourceVideo));
    if (!copied.empty()) kept.push_back(idOf(copied.front().in));
    auto describesKept = [&](const TrackBoxes& t) {
        if (!t.tref) return true;
        for (const boxes::Box& reference : boxes::parseAll(t.tref->head))
            for (size_t at = 0; at + 4 <= reference.head.size(); at += 4)
                if (std::find(kept.begin(), kept.end(), boxes::readU32(reference.head, at)) != kept.end()) return true;
        return false;
    };
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        AVStream* st = source->streams[i];
        const TrackBoxes* t = i < sourceBoxes.tracks.size() ? &sourceBoxes.tracks[i] : nullptr;
        const bool haveBoxes = t && t->stsd && !t->stsd->children.empty() && t->handler != fourCC("vide") &&
                               t->handler != fourCC("soun");
        if (!copiedData(st, haveBoxes) || (t && !describesKept(*t))) continue;
        // A timecode is written from its description (rate, frames per
        // second), which libavformat read whole only when it gives the start
        // as text; an entry cut short would fail the movie at its end.
        const bool cutTimecode = st->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd') &&
                                 (!av_dict_get(st->metadata, "timecode", nullptr, 0) ||
                                  (t && t->stsd && (t->stsd->children.empty() || t->stsd->children.front().head.size() < 26)));
        if (cutTimecode) {
            notes.push_back("The timecode of " + sourcePath + " was left out: its description is incomplete.");
            continue;
        }
        copied.push_back({st, nullptr, nullptr, nullptr, std::nullopt});
    }
    for (unsigned i = 0; i < source->nb_streams; ++i) source->streams[i]->discard = AVDISCARD_ALL;
    for (CopiedStream& c : copied) {
        c.in->discard = AVDISCARD_DEFAULT;
        c.times.emplace(c.in->time_base, transport);
    }
    sourceEnded = copied.empty();
}

void MovieWriter::Impl::openOutput(const VideoTrack& track, bool copyAudio) {
    const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
    AVFormatContext* made = nullptr;
    int ret = avformat_alloc_output_context2(&made, mov, nullptr, nullptr);
    if (ret < 0 || !made) throw failure("Could not set up the movie", ret < 0 ? ret : AVERROR(ENOMEM));
    out.reset(made);
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
    io.reset(avio_alloc_context(buffer, bufferSize, 1, &fd, nullptr, writeFd, seekFd));
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    out->pb = io.get();
    out->flags |= AVFMT_FLAG_CUSTOM_IO;

    openEncoder(track);
    video = avformat_new_stream(out.get(), nullptr);
    if (!video) throw std::bad_alloc();
    ret = avcodec_parameters_from_context(video->codecpar, encoder.get());
    if (ret < 0) throw failure("Could not set up the video of", ret);
    video->codecpar->codec_tag = littleEndianTag(encoding.tag);
    video->time_base = sourceVideo->time_base;
    video->avg_frame_rate = sourceVideo->avg_frame_rate;
    if (const AVDictionaryEntry* lang = av_dict_get(sourceVideo->metadata, "language", nullptr, 0))
        av_dict_set(&video->metadata, "language", lang->value, 0);
    // The muxer makes a timecode track for a video with a timecode (one it
    // can count at the video's rate).
    if (recording.timecode) {
        AVTimecode tc;
        const std::string text = recording.timecode->text();
        if (av_timecode_init_from_string(&tc, video->avg_frame_rate, text.c_str(), nullptr) == 0)
            av_dict_set(&video->metadata, "timecode", text.c_str(), 0);
    }
    if (track.displayMatrix) {
        uint8_t* m = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, sizeof *track.displayMatrix);
        if (!m) throw std::bad_alloc();
        std::memcpy(m, track.displayMatrix->data(), sizeof *track.displayMatrix);
    }

    chooseStreams(copyAudio);
    for (CopiedStream& c : copied) {
        c.out = avformat_new_stream(out.get(), nullptr);
        if (!c.out) throw std::bad_alloc();
        if (c.reencoder) {
            ret = avcodec_parameters_from_context(c.out->codecpar, c.reencoder->encoder());
            c.out->time_base = c.reencoder->encoder()->time_base;
        } else {
            ret = avcodec_parameters_copy(c.out->codecpar, c.in->codecpar);
            c.out->codecpar->codec_tag = movTag(mov, c.in->codecpar);
            c.out->time_base = c.in->time_base;
            c.out->avg_frame_rate = c.in->avg_frame_rate;
        }
        if (ret < 0) throw failure("Could not set up the tracks of", ret);
        for (const char* key : {"language", "timecode"})
            if (const AVDictionaryEntry* e = av_dict_get(c.in->metadata, key, nullptr, 0))
                av_dict_set(&c.out->metadata, key, e->value, 0);
    }

    // No metadata through the muxer: it would rename the source's items and
    // add its own; the source's boxes are put into the index at the end.
    av::Dictionary opts;
    // The movie's own time scale too: the edit that delays a track whose first
    // frame is not at 0 is counted in it, and at the default 1/1000 s every
    // frame of such a clip moved by up to half a millisecond.
    if (sourceVideo->time_base.num == 1) {
        opts.set("video_track_timescale", sourceVideo->time_base.den);
        opts.set("movie_timescale", sourceVideo->time_base.den);
    }
    ret = avformat_write_header(out.get(), &opts.d);
    if (ret < 0) throw failure("Could not start writing", ret);
}

bool MovieWriter::Impl::readSource() {
    for (;;) {
        const int ret = av_read_frame(source.get(), sourcePacket.get());
        if (ret == AVERROR_EOF) return false;
        if (ret < 0) throw av::error("Could not read the audio of", source->url, ret);
        for (CopiedStream& c : copied)
            if (sourcePacket->stream_index == c.in->index) {
                c.times->apply(sourcePacket.get());
                return true;
            }
        av_packet_unref(sourcePacket.get());
    }
}

void MovieWriter::Impl::place(AVPacket* p, AVRational tb) const {
    if (sourceEnd && p->pts != AV_NOPTS_VALUE && p->duration > 0) {
        const int64_t endTs = av_rescale_q_rnd(*sourceEnd, AV_TIME_BASE_Q, tb, AV_ROUND_NEAR_INF);
        if (p->pts < endTs && p->pts + p->duration > endTs) p->duration = endTs - p->pts;
    }
    if (origin) {
        const int64_t o = av_rescale_q(*origin, sourceVideo->time_base, tb);
        if (p->pts != AV_NOPTS_VALUE) p->pts -= o;
        if (p->dts != AV_NOPTS_VALUE) p->dts -= o;
    }
}

void MovieWriter::Impl::writeCopied(CopiedStream& c, AVPacket* p) {
    if (c.reencoder) {
        if (p) place(p, c.in->time_base);
        c.reencoder->push(p, [&](AVPacket* encoded) {
            av_packet_rescale_ts(encoded, c.reencoder->encoder()->time_base, c.out->time_base);
            encoded->stream_index = c.out->index;
            const int ret = av_interleaved_write_frame(out.get(), encoded);
            if (ret < 0) throw failure("Could not write the audio of", ret);
        });
        return;
    }
    if (c.in->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
        // A data sample may span seconds (a timecode sample the whole clip):
        // the last one is held so that it can end with the movie.
        av::Packet previous = std::move(c.held);
        if (p) {
            c.held = av::newPacket();
            av_packet_move_ref(c.held.get(), p);
        }
        if (!previous) return;
        if (!p && end && previous->pts != AV_NOPTS_VALUE) {
            const int64_t last = av_rescale_q(*end, sourceVideo->time_base, c.in->time_base);
            previous->duration = std::clamp<int64_t>(last - previous->pts, 0, previous->duration);
        }
        p = previous.get();
        place(p, c.in->time_base);
        av_packet_rescale_ts(p, c.in->time_base, c.out->time_base);
        p->stream_index = c.out->index;
        p->pos = -1;
        const int ret = av_interleaved_write_frame(out.get(), p);
        if (ret < 0) throw failure("Could not write the data tracks of", ret);
        return;
    }
    if (!p) return;
    place(p, c.in->time_base);
    av_packet_rescale_ts(p, c.in->time_base, c.out->time_base);
    p->stream_index = c.out->index;
    p->pos = -1;
    const int ret = av_interleaved_write_frame(out.get(), p);  // takes the packet's data
    if (ret < 0) throw failure("Could not write the audio of", ret);
}

// Copies (or re-encodes) the source's audio and data packets up to the source
// video's time `videoPts` (all that is left when none); the times are compared
// exactly, each in its own time base. `last`: for the end of the movie.
void MovieWriter::Impl::writeCopiedUntil(std::optional<int64_t> videoPts, bool last) {
    // Interleaving in a file is never 10 s apart.
    const int64_t slack = av_rescale_q(10, {1, 1}, sourceVideo->time_base);
    while (!sourceEnded) {
        if (!sourcePending) {
            sourcePending = readSource();
            if (!sourcePending) {
                sourceEnded = true;
                break;
            }
        }
        CopiedStream* c = nullptr;
        for (CopiedStream& s : copied)
            if (s.in->index == sourcePacket->stream_index) c = &s;
        const int64_t ts = sourcePacket->pts != AV_NOPTS_VALUE ? sourcePacket->pts : sourcePacket->dts;
        const bool later = videoPts && ts != AV_NOPTS_VALUE &&
                           av_compare_ts(ts, c->in->time_base, *videoPts, sourceVideo->time_base) > 0;
        // The last call goes on past a later packet: a track stored further on
        // in the file (GoPro's telemetry, a second late) may still have
        // packets before the end.
        if (later && (!last || av_compare_ts(ts, c->in->time_base, *videoPts + slack, sourceVideo->time_base) > 0))
            break;
        sourcePending = false;
        if (!later) writeCopied(*c, sourcePacket.get());
        av_packet_unref(sourcePacket.get());
    }
}

void MovieWriter::Impl::writeEncoded() {
    for (;;) {
        int ret = avcodec_receive_packet(encoder.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) throw failure("Could not encode the video of", ret);
        // The encoder's time base is the source video's.
        if (packet->pts != AV_NOPTS_VALUE) packet->duration = videoDuration(packet->pts);
        if (origin) {
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= *origin;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= *origin;
        }
        av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
        packet->stream_index = video->index;
        // The encoder can report an unusable decoding time when it got very few
        // frames with odd times; the muxer needs dts ≤ pts, strictly rising.
        if (packet->dts == AV_NOPTS_VALUE || packet->dts > packet->pts) packet->dts = packet->pts;
        if (lastVideoDts != AV_NOPTS_VALUE && packet->dts <= lastVideoDts) packet->dts = lastVideoDts + 1;
        if (packet->pts < packet->dts) packet->pts = packet->dts;
        lastVideoDts = packet->dts;
        ret = av_interleaved_write_frame(out.get(), packet.get());
        if (ret < 0) throw failure("Could not write the video of", ret);
    }
}

// How long the frame at `pts` (a time of the source video) is shown: until
// the next frame sent, the last one as long as the step before it (or one
// frame at the source's rate); never past the source's end.
int64_t MovieWriter::Impl::videoDuration(int64_t pts) const {
    const AVRational tb = sourceVideo->time_base;
    const auto next = sent.upper_bound(pts);
    int64_t d = next != sent.end() ? *next - pts : lastStep;
    if (d <= 0) {
        const AVRational rate = sourceVideo->avg_frame_rate.num > 0 ? sourceVideo->avg_frame_rate : sourceVideo->r_frame_rate;
        d = rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), tb) : 0;
    }
    if (sourceEnd) {
        const int64_t endTs = av_rescale_q_rnd(*sourceEnd, AV_TIME_BASE_Q, tb, AV_ROUND_NEAR_INF);
        if (endTs > pts && (d <= 0 || pts + d > endTs)) d = endTs - pts;
    }
    return std::max<int64_t>(d, 0);
}

// Fills the encoded picture beyond the shown one with copies of its last
// column and row (cheaper to encode than a hard edge).
void MovieWriter::Impl::padEdges(AVFrame* f) const {
    if (codedWidth == settings.width && codedHeight == settings.height) return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    auto pad = [&]<class Sample>(Sample) {
        for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
            const bool chroma = plane == 1 || plane == 2;
            const int sw = chroma ? d->log2_chroma_w : 0, sh = chroma ? d->log2_chroma_h : 0;
            const int shownW = -((-settings.width) >> sw), shownH = -((-settings.height) >> sh);
            const int w = -((-codedWidth) >> sw), h = -((-codedHeight) >> sh);
            for (int y = 0; y < h; ++y) {
                auto* row = reinterpret_cast<Sample*>(f->data[plane] + ptrdiff_t(y) * f->linesize[plane]);
                if (y >= shownH)
                    std::memcpy(row, f->data[plane] + ptrdiff_t(shownH - 1) * f->linesize[plane], size_t(w) * sizeof(Sample));
                else
                    std::fill(row + shownW, row + w, row[shownW - 1]);
            }
        }
    };
    if (d->comp[0].depth > 8)
        pad(uint16_t{});
    else
        pad(uint8_t{});
}

void MovieWriter::Impl::rewriteIndex() const {
    MovieIndexSource m;
    m.fd = fd;
    m.sourcePath = sourcePath;
    m.folder = folder;
    m.boxes = &sourceBoxes;
    m.recording = &recording;
    m.video = {sourceVideo->index, video->index, false};
    for (const CopiedStream& c : copied)
        m.copied.push_back({c.in->index, c.out->index, c.in->codecpar->codec_type == AVMEDIA_TYPE_DATA});
    m.shownWidth = settings.width;
    m.shownHeight = settings.height;
    m.codedWidth = codedWidth;
    m.codedHeight = codedHeight;
    m.aspectNum = encoder->sample_aspect_ratio.num;
    m.aspectDen = encoder->sample_aspect_ratio.den;
    m.sourceRecord = sourceRecord ? &*sourceRecord : nullptr;
    m.sonyXml = sonyXml ? &*sonyXml : nullptr;
    rewriteMovieIndex(m);
}

MovieWriter::MovieWriter(const std::string& folder, const AssetInfo& source, const VideoTrack& track,
                         const VideoSettings& settings, bool copyAudio)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.settings = settings;
    w.sourcePath = source.path;
    w.folder = folder;
    if (settings.width <= 0 || settings.height <= 0 || settings.width > av::maxSide || settings.height > av::maxSide)
        throw Error(ErrorKind::media, AVERROR(EINVAL),
                    "Invalid frame size " + std::to_string(settings.width) + "×" + std::to_string(settings.height) +
                        " for a movie in " + folder + ": " + av::text(AVERROR(EINVAL)));
    w.encoding = encodingOf(settings.codec, track.hasAlpha);
    std::tie(w.codedWidth, w.codedHeight) = codedSize(settings.codec, w.encoding.format, settings.width, settings.height);
    w.source = av::openMovie(source.path, false);
    if (track.streamIndex < 0 || unsigned(track.streamIndex) >= w.source->nb_streams)
        throw av::error("No such video track in", source.path, AVERROR_STREAM_NOT_FOUND);
    w.sourceVideo = w.source->streams[track.streamIndex];
    w.transport = w.source->iformat->flags & AVFMT_TS_DISCONT;
    if (!w.transport && w.source->duration > 0) w.sourceEnd = w.source->duration;
    // A source that is itself a converted movie: its record of its own source is not copied.
    w.sourceBoxes = readSourceBoxes(source.path, sourceRecordUuid);
    w.recording = readCameraRecording(source.path);
    w.sonyXml = sonyXmlBox(source.path);
    w.createTemporary(fs::path(source.path).stem().string());
    w.openOutput(track, copyAudio);
    {
        // Rows start 64-byte aligned, as av_frame_get_buffer lays them out.
        av::check(av_image_fill_linesizes(w.frameLinesize, w.encoding.format, FFALIGN(w.codedWidth, 64)),
                  "Could not set up the video of", w.sourcePath);
        const ptrdiff_t linesizes[4] = {w.frameLinesize[0], w.frameLinesize[1], w.frameLinesize[2], w.frameLinesize[3]};
        size_t planes[4] = {};
        av::check(av_image_fill_plane_sizes(planes, w.encoding.format, w.codedHeight, linesizes),
                  "Could not set up the video of", w.sourcePath);
        const size_t bytes = planes[0] + planes[1] + planes[2] + planes[3] + 64;
        w.framePool.reset(av_buffer_pool_init(bytes, nullptr));
        if (!w.framePool) throw std::bad_alloc();
    }
}

MovieWriter::~MovieWriter() = default;

OutputFrame MovieWriter::newFrame() {
    av::Frame f = av::newFrame();
    f->format = impl_->encoding.format;
    f->width = impl_->codedWidth;
    f->height = impl_->codedHeight;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    f->buf[0] = av_buffer_pool_get(impl_->framePool.get());
    if (!f->buf[0]) throw std::bad_alloc();
    auto* base = reinterpret_cast<uint8_t*>(FFALIGN(reinterpret_cast<uintptr_t>(f->buf[0]->data), uintptr_t(64)));
    std::copy_n(impl_->frameLinesize, 4, f->linesize);
    av::check(av_image_fill_pointers(f->data, AVPixelFormat(f->format), f->height, base, f->linesize),
              "Could not allocate a frame for", impl_->sourcePath);
    OutputFrame frame;
    frame.impl = std::make_unique<OutputFrame::Impl>();
    frame.impl->image = *av::yuvView(f.get());
    frame.impl->image.width = impl_->settings.width;  // the grade fills the shown picture only
    frame.impl->image.height = impl_->settings.height;
    if (uint8_t* a = f->data[3]) {  // opaque unless the grade writes the source's alpha
        for (int y = 0; y < f->height; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(a + ptrdiff_t(y) * f->linesize[3]);
            std::fill(row, row + f->width, uint16_t(1023));
        }
    }
    frame.impl->frame = std::move(f);
    return frame;
}

void MovieWriter::appendVideo(OutputFrame&& frame, int64_t sourcePts) {
    Impl& w = *impl_;
    if (w.finished || !frame.impl) throw w.failure("No more frames can be added to", AVERROR(EINVAL));
    if (w.transport && !w.origin) w.origin = sourcePts;
    w.writeCopiedUntil(sourcePts);
    if (!w.sent.empty() && sourcePts > *w.sent.rbegin()) w.lastStep = sourcePts - *w.sent.rbegin();
    w.sent.insert(sourcePts);
    // Encoders reorder a few dozen pictures at most.
    while (w.sent.size() > 64) w.sent.erase(w.sent.begin());
    AVFrame* f = frame.impl->frame.get();
    f->pts = sourcePts;
    w.padEdges(f);
    const int ret = avcodec_send_frame(w.encoder.get(), f);
    frame.impl.reset();
    if (ret < 0) throw w.failure("Could not encode the video of", ret);
    w.writeEncoded();
}

void MovieWriter::finish(std::optional<int64_t> endPts) {
    Impl& w = *impl_;
    if (w.finished) return;
    w.finished = true;
    w.end = endPts;
    int ret = avcodec_send_frame(w.encoder.get(), nullptr);
    if (ret < 0) throw w.failure("Could not encode the video of", ret);
    w.writeEncoded();
    w.writeCopiedUntil(endPts, true);
    for (CopiedStream& c : w.copied) w.writeCopied(c, nullptr);  // what the encoder and data tracks hold
    ret = av_write_trailer(w.out.get());
    if (ret < 0) throw w.failure("Could not finish", ret);
    avio_flush(w.io.get());
    if (w.io->error < 0) throw w.failure("Could not write", w.io->error);
    w.rewriteIndex();
    if (::fsync(w.fd) != 0) throw w.failure("Could not write", AVERROR(errno));
}

void MovieWriter::recordSource(const std::string& sourcePath) {
    impl_->sourceRecord = sourceRecordBox(sourcePath);
}

std::string MovieWriter::commit(const std::function<std::string()>& name) {
    Impl& w = *impl_;
    if (!w.finished || w.committed) throw w.failure("Cannot name the unfinished movie of", AVERROR(EINVAL));
    const std::string target = w.part->commit(name);
    w.committed = true;
    return target;
}

void MovieWriter::commitReplacing(const std::string& target) {
    Impl& w = *impl_;
    if (!w.finished || w.committed) throw w.failure("Cannot name the unfinished movie of", AVERROR(EINVAL));
    w.part->replace(target);
    w.committed = true;
}

const std::string& MovieWriter::temporaryPath() const { return impl_->tempPath; }
const std::vector<std::string>& MovieWriter::notes() const { return impl_->notes; }

}  // namespace kolvex
