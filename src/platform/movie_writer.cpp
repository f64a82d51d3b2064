#include "platform/movie_writer.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "colour/parallel.h"
#include "platform/av.h"

namespace kolvex {

namespace fs = std::filesystem;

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

struct Encoding {
    const char* encoder;
    AVPixelFormat format;
    uint32_t tag;
    int profile;  // prores_ks profile; -1 for HEVC
};

Encoding encodingOf(OutputCodec codec, bool alpha) {
    switch (codec) {
        case OutputCodec::hevcMain10: return {"libx265", AV_PIX_FMT_YUV420P10LE, fourCC("hvc1"), -1};
        case OutputCodec::prores4444:
            return {"prores_ks", alpha ? AV_PIX_FMT_YUVA444P10LE : AV_PIX_FMT_YUV444P10LE, fourCC("ap4h"), 4};
        case OutputCodec::prores422hq: return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apch"), 3};
        case OutputCodec::prores422: return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apcn"), 2};
        case OutputCodec::prores422lt: return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apcs"), 1};
        case OutputCodec::prores422proxy: return {"prores_ks", AV_PIX_FMT_YUV422P10LE, fourCC("apco"), 0};
    }
    return {"libx265", AV_PIX_FMT_YUV420P10LE, fourCC("hvc1"), -1};
}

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

// Container tags that the muxer writes itself or that only describe the source file.
bool copiedTag(const char* key) {
    for (const char* skip : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        if (std::strcmp(key, skip) == 0) return false;
    return true;
}

std::string randomHex() {
    std::random_device rd;
    char buf[17];
    snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
    return buf;
}

}  // namespace

struct MovieWriter::Impl {
    int64_t lastVideoDts = AV_NOPTS_VALUE;  // of the last video packet written
    std::string tempPath;
    int fd = -1;
    bool committed = false, finished = false;
    VideoSettings settings;
    Encoding encoding{};

    av::Format source;  // a demuxer of its own for the audio and the metadata
    AVStream* sourceVideo = nullptr;
    AVStream* sourceAudio = nullptr;
    AVFormatContext* out = nullptr;
    AVIOContext* io = nullptr;
    av::Codec encoder;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    av::Packet packet = av::newPacket();
    av::Packet audioPacket = av::newPacket();
    bool audioPending = false, audioEnded = true;

    ~Impl() {
        if (out) {
            avformat_free_context(out);
            out = nullptr;
        }
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
        if (!committed && !tempPath.empty()) ::unlink(tempPath.c_str());
    }

    void createTemporary(const std::string& folder, const std::string& stem);
    void openEncoder(const VideoTrack& track);
    void openOutput(const VideoTrack& track, bool copyAudio);
    void writeEncoded();
    void writeAudioUntil(std::optional<int64_t> videoPts);
    bool readAudio();
    Error failure(const std::string& what, int ret) const { return av::error(what, tempPath, ret); }
};

void MovieWriter::Impl::createTemporary(const std::string& folder, const std::string& stem) {
    for (int attempt = 0;; ++attempt) {
        // Hidden, and with an extension that no movie filter picks up.
        const std::string name = "." + stem.substr(0, 100) + "." + randomHex() + ".kolvex-part";
        const std::string path = (fs::path(folder) / name).string();
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            tempPath = path;
            return;
        }
        if (errno != EEXIST || attempt > 8)
            throw Error("media", errno, "Could not create a file in " + folder + ": " + std::strerror(errno));
    }
}

void MovieWriter::Impl::openEncoder(const VideoTrack& track) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoding.encoder);
    if (!codec) throw failure(std::string("No ") + encoding.encoder + " encoder for", AVERROR_ENCODER_NOT_FOUND);
    encoder.reset(avcodec_alloc_context3(codec));
    if (!encoder) throw std::bad_alloc();
    AVCodecContext* c = encoder.get();
    c->width = settings.width;
    c->height = settings.height;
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
    const int cpus = availableCpus();
    AVDictionary* opts = nullptr;
    if (encoding.profile < 0) {
        AVRational rate = {settings.expectedFrameRate, 1};
        if (rate.num <= 0) rate = track.nominalFrameRate > 0 ? av_d2q(track.nominalFrameRate, 100000) : AVRational{30, 1};
        c->framerate = rate;
        c->bit_rate = settings.averageBitRate > 0 ? settings.averageBitRate : 12000000;
        c->thread_count = 0;  // x265 then picks its frame threads for the pool (1 would serialise the frames)
        c->chroma_sample_location = AVCHROMA_LOC_LEFT;
        // "fast": barely slower than "veryfast" and 1.5× faster than "medium",
        // so a batch of clips finishes in reasonable time at near medium's
        // quality for the bit rate. x265's pool is sized to the CPUs this
        // process may use: its NUMA code would otherwise start a thread for
        // every CPU of the machine.
        av_dict_set(&opts, "preset", "fast", 0);
        av_dict_set(&opts, "profile", "main10", 0);
        av_dict_set(&opts, "x265-params", ("log-level=error:pools=" + std::to_string(cpus)).c_str(), 0);
    } else {
        // prores_ks, not prores: its rate control holds the flavour's data
        // rate, so a 422 HQ output is the size a 422 HQ file should be; prores
        // spent 2.3× that rate on noisy 1080p HQ here (433 against 191 Mbit/s).
        // At HQ the two ran at the same speed; prores_ks is slower only at the
        // small flavours (2.3× at LT).
        c->profile = encoding.profile;
        c->thread_count = cpus;
        if (encoding.format == AV_PIX_FMT_YUVA444P10LE) av_dict_set(&opts, "alpha_bits", "16", 0);
        av_dict_set(&opts, "vendor", "apl0", 0);
    }
    const int ret = avcodec_open2(c, codec, &opts);
    av_dict_free(&opts);
    if (ret < 0) throw failure("Could not open the video encoder for", ret);
}

void MovieWriter::Impl::openOutput(const VideoTrack& track, bool copyAudio) {
    int ret = avformat_alloc_output_context2(&out, av_guess_format("mov", nullptr, nullptr), nullptr, nullptr);
    if (ret < 0 || !out) throw failure("Could not set up the movie", ret < 0 ? ret : AVERROR(ENOMEM));
    constexpr int bufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(bufferSize));
    if (!buffer) throw std::bad_alloc();
    io = avio_alloc_context(buffer, bufferSize, 1, &fd, nullptr, writeFd, seekFd);
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io->seekable = AVIO_SEEKABLE_NORMAL;
    out->pb = io;
    out->flags |= AVFMT_FLAG_CUSTOM_IO;

    openEncoder(track);
    video = avformat_new_stream(out, nullptr);
    if (!video) throw std::bad_alloc();
    ret = avcodec_parameters_from_context(video->codecpar, encoder.get());
    if (ret < 0) throw failure("Could not set up the video of", ret);
    video->codecpar->codec_tag = littleEndianTag(encoding.tag);
    video->time_base = sourceVideo->time_base;
    video->avg_frame_rate = sourceVideo->avg_frame_rate;
    if (const AVDictionaryEntry* lang = av_dict_get(sourceVideo->metadata, "language", nullptr, 0))
        av_dict_set(&video->metadata, "language", lang->value, 0);
    if (track.displayMatrix) {
        uint8_t* m = av_stream_new_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, sizeof *track.displayMatrix);
        if (!m) throw std::bad_alloc();
        std::memcpy(m, track.displayMatrix->data(), sizeof *track.displayMatrix);
    }

    if (copyAudio) {
        for (unsigned i = 0; i < source->nb_streams && !sourceAudio; ++i)
            if (source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) sourceAudio = source->streams[i];
        // An audio stream whose codec nobody knows cannot be stored; the movie goes without.
        if (sourceAudio && sourceAudio->codecpar->codec_id == AV_CODEC_ID_NONE) sourceAudio = nullptr;
    }
    for (unsigned i = 0; i < source->nb_streams; ++i)
        if (source->streams[i] != sourceAudio) source->streams[i]->discard = AVDISCARD_ALL;
    if (sourceAudio) {
        audio = avformat_new_stream(out, nullptr);
        if (!audio) throw std::bad_alloc();
        ret = avcodec_parameters_copy(audio->codecpar, sourceAudio->codecpar);
        if (ret < 0) throw failure("Could not set up the audio of", ret);
        // The source's sample entry code where the QuickTime muxer knows it for this codec.
        const AVCodecParameters* par = sourceAudio->codecpar;
        unsigned tag = 0;
        if (!(av_codec_get_id(out->oformat->codec_tag, par->codec_tag) == par->codec_id ||
              !av_codec_get_tag2(out->oformat->codec_tag, par->codec_id, &tag)))
            audio->codecpar->codec_tag = 0;
        audio->time_base = sourceAudio->time_base;
        if (const AVDictionaryEntry* lang = av_dict_get(sourceAudio->metadata, "language", nullptr, 0))
            av_dict_set(&audio->metadata, "language", lang->value, 0);
        audioEnded = false;
    }

    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(source->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        if (copiedTag(e->key)) av_dict_set(&out->metadata, e->key, e->value, 0);

    AVDictionary* opts = nullptr;
    // QuickTime metadata keys (make, model, creation date, location) are
    // written back as keys, not squeezed into the few classic user-data atoms.
    av_dict_set(&opts, "movflags", "use_metadata_tags", 0);
    // The movie's own time scale too: the edit that delays a track whose first
    // frame is not at 0 is counted in it, and at the default 1/1000 s every
    // frame of such a clip moved by up to half a millisecond.
    if (sourceVideo->time_base.num == 1) {
        av_dict_set_int(&opts, "video_track_timescale", sourceVideo->time_base.den, 0);
        av_dict_set_int(&opts, "movie_timescale", sourceVideo->time_base.den, 0);
    }
    ret = avformat_write_header(out, &opts);
    av_dict_free(&opts);
    if (ret < 0) throw failure("Could not start writing", ret);
}

bool MovieWriter::Impl::readAudio() {
    for (;;) {
        const int ret = av_read_frame(source.get(), audioPacket.get());
        if (ret == AVERROR_EOF) return false;
        if (ret < 0) throw av::error("Could not read the audio of", source->url, ret);
        if (audioPacket->stream_index == sourceAudio->index) return true;
        av_packet_unref(audioPacket.get());
    }
}

// Copies the source's audio packets up to the source video's time `videoPts`
// (all that is left when none), unchanged; the times are compared exactly,
// each in its own time base.
void MovieWriter::Impl::writeAudioUntil(std::optional<int64_t> videoPts) {
    while (!audioEnded) {
        if (!audioPending) {
            audioPending = readAudio();
            if (!audioPending) {
                audioEnded = true;
                break;
            }
        }
        const int64_t ts = audioPacket->pts != AV_NOPTS_VALUE ? audioPacket->pts : audioPacket->dts;
        if (videoPts && ts != AV_NOPTS_VALUE &&
            av_compare_ts(ts, sourceAudio->time_base, *videoPts, sourceVideo->time_base) > 0)
            break;
        av_packet_rescale_ts(audioPacket.get(), sourceAudio->time_base, audio->time_base);
        audioPacket->stream_index = audio->index;
        audioPacket->pos = -1;
        audioPending = false;
        const int ret = av_interleaved_write_frame(out, audioPacket.get());  // takes the packet's data
        if (ret < 0) throw failure("Could not write the audio of", ret);
    }
}

void MovieWriter::Impl::writeEncoded() {
    for (;;) {
        int ret = avcodec_receive_packet(encoder.get(), packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
        if (ret < 0) throw failure("Could not encode the video of", ret);
        av_packet_rescale_ts(packet.get(), encoder->time_base, video->time_base);
        packet->stream_index = video->index;
        // The encoder can report an unusable decoding time when it got very few
        // frames with odd times; the muxer needs dts ≤ pts, strictly rising.
        if (packet->dts == AV_NOPTS_VALUE || packet->dts > packet->pts) packet->dts = packet->pts;
        if (lastVideoDts != AV_NOPTS_VALUE && packet->dts <= lastVideoDts) packet->dts = lastVideoDts + 1;
        if (packet->pts < packet->dts) packet->pts = packet->dts;
        lastVideoDts = packet->dts;
        ret = av_interleaved_write_frame(out, packet.get());
        if (ret < 0) throw failure("Could not write the video of", ret);
    }
}

MovieWriter::MovieWriter(const std::string& folder, const AssetInfo& source, const VideoTrack& track,
                         const VideoSettings& settings, bool copyAudio)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.settings = settings;
    if (settings.width <= 0 || settings.height <= 0 || settings.width > av::maxSide || settings.height > av::maxSide)
        throw Error("media", AVERROR(EINVAL),
                    "Invalid frame size " + std::to_string(settings.width) + "×" + std::to_string(settings.height) +
                        " for a movie in " + folder + ": " + av::text(AVERROR(EINVAL)));
    w.encoding = encodingOf(settings.codec, track.hasAlpha);
    w.source = av::openMovie(source.path, false);
    if (track.streamIndex < 0 || unsigned(track.streamIndex) >= w.source->nb_streams)
        throw av::error("No such video track in", source.path, AVERROR_STREAM_NOT_FOUND);
    w.sourceVideo = w.source->streams[track.streamIndex];
    w.createTemporary(folder, fs::path(source.path).stem().string());
    w.openOutput(track, copyAudio);
}

MovieWriter::~MovieWriter() = default;

OutputFrame MovieWriter::newFrame() {
    av::Frame f = av::newFrame();
    f->format = impl_->encoding.format;
    f->width = impl_->settings.width;
    f->height = impl_->settings.height;
    f->color_primaries = AVCOL_PRI_BT709;
    f->color_trc = AVCOL_TRC_BT709;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    av::check(av_frame_get_buffer(f.get(), 0), "Could not allocate a frame for", impl_->tempPath);
    OutputFrame frame;
    frame.impl = std::make_unique<OutputFrame::Impl>();
    frame.impl->image = *av::yuvView(f.get());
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
    w.writeAudioUntil(sourcePts);
    frame.impl->frame->pts = sourcePts;
    const int ret = avcodec_send_frame(w.encoder.get(), frame.impl->frame.get());
    frame.impl.reset();
    if (ret < 0) throw w.failure("Could not encode the video of", ret);
    w.writeEncoded();
}

void MovieWriter::finish(std::optional<int64_t> endPts) {
    Impl& w = *impl_;
    if (w.finished) return;
    w.finished = true;
    int ret = avcodec_send_frame(w.encoder.get(), nullptr);
    if (ret < 0) throw w.failure("Could not encode the video of", ret);
    w.writeEncoded();
    w.writeAudioUntil(endPts);
    ret = av_write_trailer(w.out);
    if (ret < 0) throw w.failure("Could not finish", ret);
    avio_flush(w.io);
    if (w.io->error < 0) throw w.failure("Could not write", w.io->error);
    if (::fsync(w.fd) != 0) throw w.failure("Could not write", AVERROR(errno));
}

std::string MovieWriter::commit(const std::function<std::string()>& name) {
    Impl& w = *impl_;
    if (!w.finished || w.committed) throw w.failure("Cannot name the unfinished movie", AVERROR(EINVAL));
    std::string previous;
    for (;;) {
        const std::string target = name();
        if (target == previous)  // the naming rule offers nothing new: give up rather than spin
            throw Error("media", EEXIST, "Could not name the movie " + target + ": " + std::strerror(EEXIST));
        previous = target;
        if (::renameat2(AT_FDCWD, w.tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            w.committed = true;
            return target;
        }
        int err = errno;
        if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
            // A file system without the no-replace rename: a hard link never replaces either.
            if (::link(w.tempPath.c_str(), target.c_str()) == 0) {
                ::unlink(w.tempPath.c_str());
                w.committed = true;
                return target;
            }
            err = errno;
        }
        if (err != EEXIST)
            throw Error("media", err, "Could not name the movie " + target + ": " + std::strerror(err));
    }
}

const std::string& MovieWriter::temporaryPath() const { return impl_->tempPath; }

}  // namespace kolvex
