// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/frame_view.h"

#include "colour/grade.h"

extern "C" {
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

namespace kolvex::av {

namespace {

// The picture's signal as the HDR → SDR conversion reads it. The peak is the
// content light level's MaxCLL, else the mastering display's peak, else
// 1000 cd/m², for PQ too (as ffmpeg's tonemap filter takes it).
Signal signalOf(const AVFrame* frame) {
    Signal s;
    // Any other transfer, untagged included, counts as SDR.
    s.transfer = frame->color_trc == AVCOL_TRC_ARIB_STD_B67 ? Transfer::hlg
                 : frame->color_trc == AVCOL_TRC_SMPTE2084  ? Transfer::pq
                                                            : Transfer::sdr;
    // Independent of the transfer: an SDR picture with BT.2020 primaries sets this too.
    s.bt2020 = frame->color_primaries == AVCOL_PRI_BT2020;
    double peak = 0;
    // Peaks are in units of 100 cd/m²: a MaxCLL of 1000 gives 10. A MaxCLL of 0 means unknown and
    // leaves the next source its turn.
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

// Checks the layout first, then fills a view that borrows the frame's planes without copying them,
// so the frame's buffers must outlive it.
std::optional<YuvImage> yuvView(const AVFrame* frame) {
    // Null for a format number FFmpeg doesn't know, such as -1 on an empty frame.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE |
                           AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL)) ||
        !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3)
        return std::nullopt;
    // The first component's depth is the measure for the rest, alpha included. yuv420p10le passes
    // with depth 10, shift 0 and step 2; NV12 fails because its third component shares plane 1.
    const int depth = d->comp[0].depth;
    // Each component alone in its plane, LSB-aligned (no P010-style shift).
    for (int i = 0; i < d->nb_components; ++i)
        if (d->comp[i].plane != i || d->comp[i].shift != 0 || d->comp[i].depth != depth ||
            d->comp[i].step != (depth > 8 ? 2 : 1))
            return std::nullopt;
    // The chroma limits are log2 values, so each direction may be halved at most: 4:2:0, 4:2:2 and
    // 4:4:4 pass, while 4:1:1, with a quarter of the width, does not.
    if (depth < 8 || depth > 16 || d->log2_chroma_w > 1 || d->log2_chroma_h > 1) return std::nullopt;
    YuvImage v;
    v.width = frame->width;
    v.height = frame->height;
    v.bitDepth = depth;
    v.log2ChromaW = d->log2_chroma_w;
    v.log2ChromaH = d->log2_chroma_h;
    // The tag decides the matrix where it is one of these; any other value falls through to the
    // size rule, under which 1280 × 534 is BT.709 and 720 × 576 is BT.601.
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
    // The YUVJ formats are full range by definition, so they count even when the frame's range tag
    // is unset.
    v.fullRange = frame->color_range == AVCOL_RANGE_JPEG || f == AV_PIX_FMT_YUVJ420P ||
                  f == AV_PIX_FMT_YUVJ422P || f == AV_PIX_FMT_YUVJ444P || f == AV_PIX_FMT_YUVJ440P ||
                  f == AV_PIX_FMT_YUVJ411P;
    v.signal = signalOf(frame);
    // All four slots are written: a picture without alpha gets a null pointer and a stride of 0 in
    // the last.
    for (int i = 0; i < 4; ++i) {
        const bool present = i < d->nb_components;
        v.data[i] = present ? frame->data[i] : nullptr;
        v.stride[i] = present ? frame->linesize[i] : 0;
    }
    return v;
}

// Uses the same signal as yuvView but skips its layout check, so it also answers for frames
// yuvView turns down.
bool needsBt709(const AVFrame* f) { return toBt709(Look::normal, signalOf(f)); }

}  // namespace kolvex::av
