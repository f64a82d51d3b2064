// SPDX-License-Identifier: GPL-3.0-or-later
#include "movie_probe.h"

#include <algorithm>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

namespace kolvex::test {

// Reads a finished movie back in three ways: its structure and packets through libavformat, and
// its decoded content through the ffmpeg and gst-launch-1.0 commands. probeMovie describes the
// streams first and then hands each packet to its stream by index. Both commands go through run(),
// which collects their output and returns the wait status from which `ok` is judged. The GStreamer
// reader calls probeMovie beforehand and uses of() to see which branches to build. The pointers
// of() returns lead into `streams`, so they hold only while that probe lives and its list is
// unchanged.
std::vector<const StreamProbe*> MovieProbe::of(const std::string& type) const {
    std::vector<const StreamProbe*> out;
    for (const StreamProbe& s : streams)
        if (s.type == type) out.push_back(&s);
    return out;
}

MovieProbe probeMovie(const std::string& path) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open " + path);
    // Declared once the file is open, so the context is closed on the normal return and on a later
    // throw alike.
    struct Close {
        AVFormatContext** f;
        ~Close() { avformat_close_input(f); }
    } close{&fmt};
    if (avformat_find_stream_info(fmt, nullptr) < 0) throw std::runtime_error("no stream info in " + path);

    MovieProbe probe;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches any entry, and passing the previous one back
    // in moves on to the next.
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) probe.tags[e->key] = e->value;
    // Container times count in units of 1 / AV_TIME_BASE, so 2 500 000 is 2.5 s. An unknown time
    // leaves the default 0.
    if (fmt->start_time != AV_NOPTS_VALUE) probe.start = double(fmt->start_time) / AV_TIME_BASE;
    if (fmt->duration != AV_NOPTS_VALUE) probe.duration = double(fmt->duration) / AV_TIME_BASE;
    // One entry is added per stream, in libavformat's order, because the packet loop finds its
    // entry by stream_index.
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
        // `format` holds a pixel format for video but a sample format for audio, so the cast is
        // right only here.
        if (p->codec_type == AVMEDIA_TYPE_VIDEO) {
            const char* pf = av_get_pix_fmt_name(AVPixelFormat(p->format));
            s.pixelFormat = pf ? pf : "";
        }
        s.primaries = av_color_primaries_name(p->color_primaries);
        s.transfer = av_color_transfer_name(p->color_trc);
        s.matrix = av_color_space_name(p->color_space);
        const AVStream* st = fmt->streams[i];
        s.averageRate = std::to_string(st->avg_frame_rate.num) + "/" + std::to_string(st->avg_frame_rate.den);
        // Stream times count in the stream's own time base, unlike the container's: 1200 at 1/600
        // is 2 s.
        if (st->start_time != AV_NOPTS_VALUE) s.start = double(st->start_time) * av_q2d(st->time_base);
        if (st->duration != AV_NOPTS_VALUE) s.duration = double(st->duration) * av_q2d(st->time_base);
        for (const AVDictionaryEntry* t = nullptr;
             (t = av_dict_get(fmt->streams[i]->metadata, "", t, AV_DICT_IGNORE_SUFFIX));)
            s.tags[t->key] = t->value;
        probe.streams.push_back(std::move(s));
    }
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(fmt, pkt) >= 0) {
        StreamProbe& s = probe.streams[pkt->stream_index];
        const AVRational tb = fmt->streams[pkt->stream_index]->time_base;
        // Packets come in decoding order, so with reordered frames these times can run 0, 2, 1;
        // they are sorted at the end.
        if (pkt->pts != AV_NOPTS_VALUE) s.times.push_back(double(pkt->pts) * av_q2d(tb));
        if (pkt->pts != AV_NOPTS_VALUE && (pkt->flags & AV_PKT_FLAG_KEY))
            s.keyTimes.push_back(double(pkt->pts) * av_q2d(tb));
        // The length is given because a payload may contain zero bytes.
        s.packets.emplace_back(reinterpret_cast<const char*>(pkt->data), pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // `packets` keeps file order and also holds packets without a time, so times[i] need not
    // belong to packets[i].
    for (StreamProbe& s : probe.streams) {
        std::sort(s.times.begin(), s.times.end());
        std::sort(s.keyTimes.begin(), s.keyTimes.end());
    }
    return probe;
}

namespace {

// Runs the command, its output and errors into `log`; its wait status.
int run(const char* const* argv, std::string& log) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        close(out[1]);
        // execvp needs the list to end in a null pointer and returns only on failure. _exit then
        // leaves without running the parent's exit handlers, and 127 reads as a failed command.
        execvp(argv[0], const_cast<char* const*>(argv));
        _exit(127);
    }
    // While the parent held its own write end open, read() would never see the end of the output.
    close(out[1]);
    char buf[65536];
    // Drained before waitpid: a child that filled the pipe would block on writing and never end.
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

FfmpegReading readWithFFmpeg(const std::string& path) {
    // With `-v error` only errors are printed, so an empty log can count as success. The `?` lets
    // a movie without audio through, and the null format discards what was decoded.
    const char* argv[] = {"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", path.c_str(), "-map", "0:v:0",
                          "-map", "0:a?", "-f", "null", "-", nullptr};
    FfmpegReading r;
    const int status = run(argv, r.log);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.log.empty();
    return r;
}

GstReading readWithGStreamer(const std::string& path) {
    // decodebin's pads are linked by caps: every picture scaled to 16 × 16
    // I420 (384 bytes) into one file, the audio as 8 kHz mono 16-bit into
    // another, so that their sizes count what was decoded. A branch is made
    // only for a stream type the file has (as libavformat reads it): one left
    // unlinked never prerolls, and the pipeline would wait for it for ever.
    const MovieProbe probe = probeMovie(path);
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char folder[] = "/tmp/kolvex-gst-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp");
    const std::string video = std::string(folder) + "/v.raw", audio = std::string(folder) + "/a.raw";
    // argv keeps pointers into these strings, so they have to outlive the run.
    const std::string location = "location=" + path, videoOut = "location=" + video, audioOut = "location=" + audio;
    std::vector<const char*> argv = {"timeout", "120", "gst-launch-1.0", "-q", "filesrc", location.c_str(), "!",
                                     "decodebin", "name=d"};
    if (!probe.of("video").empty())
        argv.insert(argv.end(), {"d.", "!", "queue", "!", "videoconvert", "!", "videoscale", "!",
                                 "video/x-raw,format=I420,width=16,height=16,pixel-aspect-ratio=1/1", "!", "filesink",
                                 videoOut.c_str()});
    if (!probe.of("audio").empty())
        argv.insert(argv.end(), {"d.", "!", "queue", "!", "audioconvert", "!", "audioresample", "!",
                                 "audio/x-raw,format=S16LE,rate=8000,channels=1", "!", "filesink", audioOut.c_str()});
    argv.push_back(nullptr);
    GstReading r;
    const int status = run(argv.data(), r.log);
    const auto size = [](const std::string& file) -> long {
        struct stat st {};
        return stat(file.c_str(), &st) == 0 ? long(st.st_size) : 0;
    };
    // A 16 × 16 I420 picture takes 256 + 64 + 64 = 384 bytes, so 38 400 bytes are 100 pictures. A
    // file that was never made counts as 0.
    r.videoFrames = int(size(video) / 384);
    // 8000 samples of 2 bytes are 16 000 bytes a second.
    r.audioSeconds = double(size(audio)) / 16000;
    unlink(video.c_str());
    unlink(audio.c_str());
    rmdir(folder);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && r.log.find("ERROR") == std::string::npos;
    return r;
}

}  // namespace kolvex::test
