// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pictures.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "colour/grade.h"
#include "platform/av.h"
#include "platform/frame_pictures.h"
#include "platform/frame_view.h"

namespace kolvex {

namespace {

// Converts decoded Y'CbCr pictures to upright 8-bit RGBA. A YuvImage is wrapped in an AVFrame that
// borrows its planes, then takes the AVFrame path: swscale resizes and converts in the stored
// orientation, and a per-pixel copy turns the result. The BT.709 variant resizes first in the
// picture's own signal, runs convertToBt709 on the small copy and hands that to the YuvImage path.
// Both routes rely on the matrix and range travelling with the picture, as frame tags or YuvImage
// fields. The scaler contexts are released through this deleter, also when an error is thrown.
struct SwsFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

int swsMatrix(YuvMatrix m) {
    switch (m) {
        case YuvMatrix::bt709: return SWS_CS_ITU709;
        case YuvMatrix::bt601: return SWS_CS_ITU601;
        case YuvMatrix::bt2020: return SWS_CS_BT2020;
    }
    // Reached only by a value outside the enum; BT.709 is the fallback.
    return SWS_CS_ITU709;
}

// The FFmpeg layout of a planar Y'CbCr picture, e.g. "yuv420p10le".
AVPixelFormat pixelFormat(const YuvImage& im) {
    // Zero means no subsampling in that direction: log2ChromaW 1 with log2ChromaH 0, 8 bits and a
    // fourth plane gives "yuva422p". Eight-bit names carry no depth or byte order suffix.
    const char* chroma = im.log2ChromaW == 0 ? (im.log2ChromaH == 0 ? "444" : "440")
                                             : (im.log2ChromaH == 0 ? "422" : "420");
    const std::string name = std::string(im.data[3] ? "yuva" : "yuv") + chroma + "p" +
                             (im.bitDepth > 8 ? std::to_string(im.bitDepth) + "le" : "");
    // A name FFmpeg does not know comes back as AV_PIX_FMT_NONE, which the caller has to check.
    return av_get_pix_fmt(name.c_str());
}

}  // namespace

Transform uprightTransform(const Transform& t) {
    const double e[4] = {t.a, t.b, t.c, t.d};
    int r[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = int(std::lround(e[i]));
        // Entries may be off by rounding noise only: 0.999 counts as 1, while the 0.707 of an
        // eighth turn rounds to 1 but is 0.293 away, so the identity is returned.
        if (std::abs(e[i] - r[i]) > 0.01 || std::abs(r[i]) > 1) return {};
    }
    // The determinant rules out matrices that collapse the picture, such as all zeros; a quarter
    // turn {0, 1, -1, 0} gives 1 and a mirror gives -1.
    if (std::abs(r[0] * r[3] - r[1] * r[2]) != 1) return {};
    return {double(r[0]), double(r[1]), double(r[2]), double(r[3])};
}

// With entries of -1, 0 or 1 and a determinant of ±1, a zero `a` means that b and c are both
// non-zero, so x and y trade places.
bool turnsSideways(const Transform& t) { return uprightTransform(t).a == 0; }

namespace av {

RgbaImage8 uprightRgba(const AVFrame* src, const Transform& transform, int sw, int sh, const std::string& path,
                       bool accurate) {
    // One missing dimension replaces both, so a lone width or height is never combined with the
    // source's other side.
    if (sw <= 0 || sh <= 0) sw = src->width, sh = src->height;
    const std::optional<YuvImage> view = yuvView(src);
    // The accurate conversion keeps every chroma sample and rounds exactly:
    // the fast one may differ by 2 of 255 between chroma layouts.
    const int flags = accurate ? SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP : SWS_AREA;
    std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(src->width, src->height, AVPixelFormat(src->format), sw,
                                                             sh, AV_PIX_FMT_RGBA, flags, nullptr, nullptr, nullptr));
    if (!sws) throw error("Could not scale a picture of", path, AVERROR(EINVAL));
    // Without a view the matrix and range are unknown here, and swscale keeps its own defaults.
    if (view) {
        // BT.709 R'G'B' is taken as sRGB-encoded: no transfer conversion.
        const int* coefficients = sws_getCoefficients(swsMatrix(view->matrix));
        // The output is full range; brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point,
        // leave contrast and saturation alone.
        sws_setColorspaceDetails(sws.get(), coefficients, view->fullRange, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                                 1 << 16, 1 << 16);
    }
    // The cast comes first so that the whole product is computed in size_t, not int.
    std::vector<uint8_t> stored(size_t(sw) * sh * 4);
    uint8_t* dst[4] = {stored.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {sw * 4, 0, 0, 0};
    sws_scale(sws.get(), src->data, src->linesize, 0, src->height, dst, dstStride);

    const Transform m = uprightTransform(transform);
    const bool sideways = m.a == 0;
    RgbaImage8 out;
    out.width = sideways ? sh : sw;
    out.height = sideways ? sw : sh;
    out.pixels.resize(size_t(out.width) * out.height * 4);
    // Each upright pixel centre, taken back through the transform (whose
    // inverse is its transpose) to the stored pixel it shows.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Coordinates are measured from the picture's centre. For a stored 4 × 2 picture and
            // {0, 1, -1, 0}, output pixel (0, 0) has u = -0.5 and v = -1.5, giving sx = floor(0.5)
            // = 0 and sy = floor(1.5) = 1: the stored bottom left corner moves to the top left.
            const double u = x + 0.5 - out.width / 2.0, v = y + 0.5 - out.height / 2.0;
            const int sx = std::clamp(int(std::floor(m.a * u + m.b * v + sw / 2.0)), 0, sw - 1);
            const int sy = std::clamp(int(std::floor(m.c * u + m.d * v + sh / 2.0)), 0, sh - 1);
            std::copy_n(&stored[(size_t(sy) * sw + sx) * 4], 4, &out.pixels[(size_t(y) * out.width + x) * 4]);
        }
    return out;
}

// Unlike uprightRgba, this uses sw and sh as given, so the caller must pass a real size.
RgbaImage8 uprightRgbaAsBt709(const AVFrame* src, const Transform& transform, int sw, int sh,
                              const std::string& path) {
    // Resized first, in the picture's own signal, so that the conversion runs
    // on the small picture; 10-bit 4:4:4 keeps what the conversion needs.
    const std::optional<YuvImage> view = yuvView(src);
    if (!view) throw error("Unreadable picture format in", path, AVERROR_PATCHWELCOME);
    Frame small = newFrame();
    small->format = AV_PIX_FMT_YUV444P10LE;
    small->width = sw;
    small->height = sh;
    // The format and size must be set before this call, which allocates the planes from them.
    check(av_frame_get_buffer(small.get(), 0), "Could not convert a still of", path);
    // Brings over the colour tags, from which yuvView below reads the small frame's matrix and
    // range.
    check(av_frame_copy_props(small.get(), src), "Could not convert a still of", path);
    std::unique_ptr<SwsContext, SwsFreer> sws(sws_getContext(src->width, src->height, AVPixelFormat(src->format), sw,
                                                             sh, AV_PIX_FMT_YUV444P10LE, SWS_AREA, nullptr, nullptr,
                                                             nullptr));
    if (!sws) throw error("Could not scale a picture of", path, AVERROR(EINVAL));
    const int* coefficients = sws_getCoefficients(swsMatrix(view->matrix));
    // The same matrix and range on both sides: this step changes size, chroma layout and depth,
    // not colour.
    sws_setColorspaceDetails(sws.get(), coefficients, view->fullRange, coefficients, view->fullRange, 0, 1 << 16,
                             1 << 16);
    sws_scale(sws.get(), src->data, src->linesize, 0, src->height, small->data, small->linesize);
    const std::optional<YuvImage> scaled = yuvView(small.get());
    if (!scaled) throw error("Could not convert a still of", path, AVERROR_BUG);

    std::vector<uint16_t> samples(3 * size_t(sw) * size_t(sh));
    YuvImage bt709;
    bt709.width = sw, bt709.height = sh, bt709.bitDepth = 10, bt709.log2ChromaW = bt709.log2ChromaH = 0;
    for (int p = 0; p < 3; ++p) {
        // The three planes lie back to back in `samples`, which must outlive bt709. At 640 × 360,
        // plane 1 starts at sample 230400 and each row takes 1280 bytes.
        bt709.data[p] = reinterpret_cast<uint8_t*>(samples.data() + size_t(p) * sw * sh);
        bt709.stride[p] = 2 * std::ptrdiff_t(sw);
    }
    convertToBt709(*scaled, bt709);
    return kolvex::uprightRgba(bt709, transform);
}

}  // namespace av

RgbaImage8 uprightRgba(const YuvImage& picture, const Transform& transform, int storedWidth, int storedHeight) {
    const AVPixelFormat format = pixelFormat(picture);
    if (format == AV_PIX_FMT_NONE || picture.width <= 0 || picture.height <= 0)
        throw av::error("Unreadable picture format in", "a preview", AVERROR_PATCHWELCOME);
    // A frame that only points at the picture's planes.
    av::Frame frame = av::newFrame();
    // The frame holds no buffer references, so freeing it leaves the planes alone; `picture` must
    // stay alive until the conversion returns.
    frame->width = picture.width;
    frame->height = picture.height;
    frame->format = format;
    // These tags let av::uprightRgba recover the matrix and range through yuvView.
    frame->color_range = picture.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = picture.matrix == YuvMatrix::bt2020  ? AVCOL_SPC_BT2020_NCL
                        : picture.matrix == YuvMatrix::bt601 ? AVCOL_SPC_SMPTE170M
                                                             : AVCOL_SPC_BT709;
    for (int i = 0; i < 4; ++i) {
        frame->data[i] = picture.data[i];
        frame->linesize[i] = int(picture.stride[i]);
    }
    return av::uprightRgba(frame.get(), transform, storedWidth, storedHeight, "a preview", true);
}

}  // namespace kolvex
