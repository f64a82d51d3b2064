// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/asset.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include "platform/av.h"
#include "platform/colour_tags.h"
#include "platform/open_movie.h"
#include "platform/text.h"

namespace kolvex {

namespace {

// Where a container tag comes from, as far as libavformat's flat list tells:
// reverse-DNS keys (com.apple.quicktime.model) are QuickTime metadata keys,
// the brand entries come from the file type box, the rest are user data.
std::string identifierOf(const char* key) {
    static constexpr const char* brandKeys[] = {"major_brand", "minor_version", "compatible_brands"};
    for (const char* b : brandKeys)
        if (std::strcmp(key, b) == 0) return std::string("ftyp/") + key;
    return (std::strchr(key, '.') ? "mdta/" : "udta/") + std::string(key);
}

uint32_t bigEndianTag(uint32_t tag) {  // libavformat keeps 'avc1' as 'a' | 'v' << 8 | …
    return (tag & 0xff) << 24 | (tag >> 8 & 0xff) << 16 | (tag >> 16 & 0xff) << 8 | tag >> 24;
}

ProResFlavour proresFlavour(uint32_t code) {
    switch (code) {
        case fourCC("apco"): return ProResFlavour::proxy;
        case fourCC("apcs"): return ProResFlavour::lt;
        case fourCC("apcn"): return ProResFlavour::standard;
        case fourCC("apch"): return ProResFlavour::hq;
        case fourCC("ap4h"): return ProResFlavour::p4444;
        case fourCC("ap4x"): return ProResFlavour::p4444xq;
        default: return ProResFlavour::none;
    }
}

double rate(AVRational r) { return r.num > 0 && r.den > 0 ? av_q2d(r) : 0.0; }

VideoTrack videoTrack(const AVFormatContext* f, const AVStream* st) {
    const AVCodecParameters* par = st->codecpar;
    VideoTrack t;
    t.streamIndex = st->index;
    t.nominalFrameRate = rate(st->avg_frame_rate);
    if (t.nominalFrameRate == 0) t.nominalFrameRate = rate(st->r_frame_rate);
    t.interlaced = par->field_order == AV_FIELD_TT || par->field_order == AV_FIELD_BB ||
                   par->field_order == AV_FIELD_TB || par->field_order == AV_FIELD_BT;
    if (t.interlaced) t.nominalFrameRate *= 2;
    if (st->time_base.num > 0 && st->time_base.den > 0) {
        t.timeBaseNum = st->time_base.num;
        t.timeBaseDen = st->time_base.den;
    }
    t.startPts = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        t.durationPts = st->duration;
    else if (f->duration != AV_NOPTS_VALUE && f->duration > 0)
        t.durationPts = av_rescale_q(f->duration, AV_TIME_BASE_Q, st->time_base);
    t.naturalWidth = par->width;
    t.naturalHeight = par->height;
    size_t size = 0;
    if (const uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 36) {
        std::array<int32_t, 9> raw;
        std::memcpy(raw.data(), m, sizeof raw);
        t.displayMatrix = raw;
        // 16.16 fixed point, laid out as a QuickTime tkhd matrix [a b u; c d v; x y w].
        t.preferredTransform = {raw[0] / 65536.0, raw[1] / 65536.0, raw[3] / 65536.0, raw[4] / 65536.0};
    }
    t.estimatedDataRate = double(par->bit_rate > 0 ? par->bit_rate : f->bit_rate > 0 ? f->bit_rate : 0);
    t.codecFourCC = par->codec_tag ? bigEndianTag(par->codec_tag) : 0;
    if (!t.codecFourCC) {
        const AVCodecTag* const tables[] = {avformat_get_mov_video_tags(), nullptr};
        t.codecFourCC = bigEndianTag(av_codec_get_tag(tables, par->codec_id));
    }
    t.prores = proresFlavour(t.codecFourCC);
    // Filled as every decoded frame is (a file opened without probing has
    // only the container's tags here).
    AVColorPrimaries primaries = par->color_primaries;
    AVColorTransferCharacteristic transfer = par->color_trc;
    AVColorSpace matrix = par->color_space;
    av::fillMissingColourTags(primaries, transfer, matrix);
    t.transfer = transfer == AVCOL_TRC_ARIB_STD_B67 ? TransferFunction::hlg
                 : transfer == AVCOL_TRC_SMPTE2084  ? TransferFunction::pq
                                                    : TransferFunction::other;
    t.primaries = primaries == AVCOL_PRI_BT709    ? ColourPrimaries::bt709
                  : primaries == AVCOL_PRI_BT2020 ? ColourPrimaries::bt2020
                                                  : ColourPrimaries::other;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(par->format));
    t.hasAlpha = d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
    return t;
}

}  // namespace

double VideoTrack::seconds(int64_t pts) const { return double(pts - startPts) * timeBaseNum / timeBaseDen; }

int64_t VideoTrack::pts(double s) const {
    const double ticks = std::round(s * timeBaseDen / timeBaseNum) + double(startPts);
    if (!(ticks < 9.2e18)) return std::isnan(ticks) ? startPts : INT64_MAX;
    if (ticks < -9.2e18) return INT64_MIN;
    return int64_t(ticks);
}

std::string fourCCText(uint32_t code) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[size_t(i)] = char(code >> (24 - 8 * i) & 0xff);
    return s;
}

namespace {

// `absolute`: the path made absolute and normalised, when that could be done.
AssetInfo readAsset(const std::string& path, const std::optional<std::string>& absolute, bool probe) {
    av::Format f = av::openMovie(path, probe);
    AssetInfo info;
    info.path = absolute ? *absolute : std::filesystem::absolute(path).lexically_normal().string();
    if (f->duration != AV_NOPTS_VALUE && f->duration > 0) info.duration = double(f->duration) / AV_TIME_BASE;
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(f->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        info.metadata.push_back({validUtf8(identifierOf(e->key)), validUtf8(e->value)});
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* st = f->streams[i];
        // A video stream without a picture size holds no picture (a transport
        // stream's tables announce one that never came): no video track.
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC) &&
            st->codecpar->width > 0 && st->codecpar->height > 0)
            info.videoTracks.push_back(videoTrack(f.get(), st));
        else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            info.audioTracks.push_back({st->index, st->codecpar->codec_tag ? bigEndianTag(st->codecpar->codec_tag) : 0});
    }
    return info;
}

// A file as it is now: the same name, file, size and times.
struct Identity {
    std::string path;
    bool probe = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified = 0, changed = 0;  // nanoseconds
    bool operator==(const Identity&) const = default;
};

// `absolute`: the file's absolute path, normalised.
std::optional<Identity> identityOf(const std::string& absolute, bool probe) {
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0) return std::nullopt;
    auto ns = [](const timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return Identity{absolute, probe, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// What was read of the files opened lately, most recent first. The analysis
// and the conversion both open a clip, and probing decodes its first pictures
// (a tenth of a second for H.264); a whole batch is analysed before the first
// conversion, hence room for a large one.
class Recent {
public:
    std::optional<AssetInfo> find(const Identity& id) {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(list_.begin(), list_.end(), [&](const auto& e) { return e.first == id; });
        if (it == list_.end()) return std::nullopt;
        list_.splice(list_.begin(), list_, it);
        return it->second;
    }
    void add(Identity id, AssetInfo info) {
        std::lock_guard lock(mutex_);
        list_.emplace_front(std::move(id), std::move(info));
        if (list_.size() > capacity) list_.pop_back();
    }

private:
    static constexpr size_t capacity = 4096;
    std::mutex mutex_;
    std::list<std::pair<Identity, AssetInfo>> list_;
};

int64_t systemNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::atomic<int64_t (*)()> clock{systemNow};

}  // namespace

void setAssetClock(int64_t (*now)()) { clock = now ? now : systemNow; }

AssetInfo openAsset(const std::string& path, bool probe) {
    static Recent recent;
    std::error_code ec;
    const std::filesystem::path made = std::filesystem::absolute(path, ec);
    if (ec) return readAsset(path, std::nullopt, probe);  // an empty path: openMovie says why
    const std::string absolute = made.lexically_normal().string();
    const std::optional<Identity> before = identityOf(absolute, probe);
    if (before)
        if (std::optional<AssetInfo> known = recent.find(*before)) return *known;
    AssetInfo info = readAsset(path, absolute, probe);
    // Kept only for a file last changed a while ago, and not while it was
    // read: file times move in steps of a few milliseconds, so a file being
    // written may change again without changing its times.
    const int64_t settled = clock.load()() - 1'000'000'000;
    if (before && before->changed < settled && identityOf(absolute, probe) == before) recent.add(*before, info);
    return info;
}

}  // namespace kolvex
