// SPDX-License-Identifier: GPL-3.0-or-later
// The fused Y'CbCr path and the downscaled measurement against a plain
// per-pixel conversion around Grade::pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "colour/grade.h"

namespace kolvex {
namespace {

// A planar picture that owns its samples; rows padded to show strides are honoured.
struct Picture {
    // Allocates three planes, or four with alpha, and points im at them. The defaults describe
    // BT.709 limited range, which is what the rendered outputs use.
    Picture(int w, int h, int depth, int cw, int ch, bool alpha, YuvMatrix m = YuvMatrix::bt709,
            bool full = false) {
        im.width = w, im.height = h, im.bitDepth = depth, im.log2ChromaW = cw, im.log2ChromaH = ch;
        im.matrix = m, im.fullRange = full;
        const int bytes = depth > 8 ? 2 : 1;
        for (int p = 0; p < (alpha ? 4 : 3); ++p) {
            // Chroma sizes round up so that an odd last column or row still has a sample: a width
            // of 37 halves to (37 + 1) >> 1 = 19.
            const int pw = p == 1 || p == 2 ? (w + (1 << cw) - 1) >> cw : w;
            const int ph = p == 1 || p == 2 ? (h + (1 << ch) - 1) >> ch : h;
            // Strides are in bytes. Six samples of padding make a 10-bit row of 37 pixels (37 + 6)
            // * 2 = 86 bytes long.
            im.stride[p] = std::ptrdiff_t(pw * bytes + 6 * bytes);
            planes[p].assign(size_t(im.stride[p]) * ph, 0);
            // im only borrows the buffers that planes owns. Moving a Picture keeps these pointers
            // valid, as a moved vector hands over its buffer; a copy's im would still point into
            // the source's planes.
            im.data[p] = planes[p].data();
            sizes[p][0] = pw, sizes[p][1] = ph;
        }
    }
    // Samples deeper than 8 bits take two bytes in native order with the value in the low bits.
    // memcpy reads them without reinterpreting the byte buffer as another type.
    int get(int p, int x, int y) const {
        const uint8_t* r = im.data[p] + y * im.stride[p];
        if (im.bitDepth > 8) {
            uint16_t v;
            std::memcpy(&v, r + 2 * x, 2);
            return v;
        }
        return r[x];
    }
    // v is cut to the sample type without a range check, so callers have to pass a code that fits
    // the depth.
    void set(int p, int x, int y, int v) {
        uint8_t* r = im.data[p] + y * im.stride[p];
        if (im.bitDepth > 8) {
            const uint16_t s = uint16_t(v);
            std::memcpy(r + 2 * x, &s, 2);
        } else {
            r[x] = uint8_t(v);
        }
    }
    YuvImage im;
    std::vector<uint8_t> planes[4];
    int sizes[4][2] = {};
};

void fillRandom(Picture& pic, unsigned seed) {
    std::mt19937 rng(seed);
    // Codes cover the full range of the depth, including those below black and above white in
    // limited range.
    const int top = (1 << pic.im.bitDepth) - 1;
    std::uniform_int_distribution<int> any(0, top);
    for (int p = 0; p < 4; ++p)
        if (pic.im.data[p])
            for (int y = 0; y < pic.sizes[p][1]; ++y)
                for (int x = 0; x < pic.sizes[p][0]; ++x) pic.set(p, x, y, any(rng));
}

// Weights of red and blue in luma; green's weight is the rest to 1.
struct Coefficients { double kr, kb; };
Coefficients coefficients(YuvMatrix m) {
    switch (m) {
    case YuvMatrix::bt709: return {0.2126, 0.0722};
    case YuvMatrix::bt601: return {0.299, 0.114};
    case YuvMatrix::bt2020: return {0.2627, 0.0593};
    }
    return {};
}

// Normalised R'G'B' of one pixel (chroma from the sample it shares).
Rgba sourceRgb(const Picture& pic, int x, int y) {
    const YuvImage& im = pic.im;
    // unit scales the 8-bit levels to the depth: at 10 bits it is 4, so black is 16 * 4 = 64 and
    // white is 235 * 4 = 940. top is the largest code, 1023.
    const double unit = std::ldexp(1.0, im.bitDepth - 8), top = std::ldexp(1.0, im.bitDepth) - 1;
    const double Y = pic.get(0, x, y);
    // Chroma is repeated, not interpolated: at half width, columns 6 and 7 both read sample 3.
    const double cb = pic.get(1, x >> im.log2ChromaW, y >> im.log2ChromaH);
    const double cr = pic.get(2, x >> im.log2ChromaW, y >> im.log2ChromaH);
    double yn, cbn, crn;
    if (im.fullRange) {
        // The chroma centre is top / 2 + 0.5, which is 128 at 8 bits and 512 at 10.
        yn = Y / top, cbn = (cb - top / 2 - 0.5) / top, crn = (cr - top / 2 - 0.5) / top;
    } else {
        yn = (Y - 16 * unit) / (219 * unit), cbn = (cb - 128 * unit) / (224 * unit), crn = (cr - 128 * unit) / (224 * unit);
    }
    const auto [kr, kb] = coefficients(im.matrix);
    const double kg = 1 - kr - kb;
    const double r = yn + 2 * (1 - kr) * crn;
    const double b = yn + 2 * (1 - kb) * cbn;
    // Solves yn = kr * r + kg * g + kb * b for green. Nothing is clamped, so random codes can give
    // values below 0 or above 1, and these reach the grade as they are.
    const double g = (yn - kr * r - kb * b) / kg;
    return {float(r), float(g), float(b), 1.f};
}

// Graded BT.709 limited-range codes for dst, computed pixel by pixel with Grade::pixel.
Picture reference(const Grade& grade, const Picture& src, const GradeParams& p, const YuvImage& shape) {
    // shape supplies only the size, depth and subsampling, and whether there is alpha. Its samples
    // are not read, so it can be the picture just rendered.
    Picture out(shape.width, shape.height, shape.bitDepth, shape.log2ChromaW, shape.log2ChromaH, shape.data[3] != nullptr);
    const int w = shape.width, h = shape.height, depth = shape.bitDepth;
    const double unit = std::ldexp(1.0, depth - 8), top = std::ldexp(1.0, depth) - 1;
    // Chroma stays at full resolution and unrounded until it is averaged below, so each output
    // code is rounded just once.
    std::vector<double> cb(size_t(w) * h), cr(size_t(w) * h);
    // Clamps to the whole code range, not to the video levels.
    auto code = [&](double v) { return int(std::clamp(std::nearbyint(v), 0.0, top)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgba v = grade.pixel(sourceRgb(src, x, y), p, false, src.im.signal);
            const double yo = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
            // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring both differences
            // to -0.5…0.5 for signals within 0…1.
            cb[size_t(y) * w + x] = (v[2] - yo) / 1.8556;
            cr[size_t(y) * w + x] = (v[0] - yo) / 1.5748;
            out.set(0, x, y, code(16 * unit + 219 * unit * yo));
            if (out.im.data[3] && src.im.data[3])
                out.set(3, x, y, int(std::lround(src.get(3, x, y) * top / (std::ldexp(1.0, src.im.bitDepth) - 1))));
        }
    const int cw = shape.log2ChromaW, ch = shape.log2ChromaH;
    for (int j = 0; j < out.sizes[1][1]; ++j)
        for (int i = 0; i < out.sizes[1][0]; ++i) {
            double sb = 0, sr = 0;
            int n = 0;
            // Blocks at an odd edge cover fewer pixels, and n counts those really present. In a 37
            // × 23 picture at 4:2:0, the last chroma sample averages the single pixel (36, 22).
            for (int y = j << ch; y < std::min(h, (j + 1) << ch); ++y)
                for (int x = i << cw; x < std::min(w, (i + 1) << cw); ++x, ++n) {
                    sb += cb[size_t(y) * w + x];
                    sr += cr[size_t(y) * w + x];
                }
            out.set(1, i, j, code(128 * unit + 224 * unit * sb / n));
            out.set(2, i, j, code(128 * unit + 224 * unit * sr / n));
        }
    return out;
}

struct YuvCase {
    const char* name;
    int depth;
    bool full;
    YuvMatrix matrix;
    // Subsampling as powers of two, across and down: 1, 1 is 4:2:0, 1, 0 is 4:2:2 and 0, 0 is
    // 4:4:4.
    int srcCw, srcCh, dstCw, dstCh;
    Look look;
    int dstDepth = 10;
    bool alpha = false;
    Signal signal{};
};

TEST(RenderYuv, MatchesPlainConversionAroundTheReference) {
    const YuvCase cases[] = {
        {"8-bit limited 4:2:0 to 4:2:0", 8, false, YuvMatrix::bt709, 1, 1, 1, 1, Look::normal},
        {"8-bit full 4:2:0 to 4:2:0", 8, true, YuvMatrix::bt601, 1, 1, 1, 1, Look::normal},
        {"10-bit 4:2:0 S-Log3", 10, false, YuvMatrix::bt709, 1, 1, 1, 1, Look::slog3cine},
        {"10-bit HLG BT.2020 4:2:0", 10, false, YuvMatrix::bt2020, 1, 1, 1, 1, Look::hlg},
        {"10-bit 4:2:2 to 4:2:2", 10, false, YuvMatrix::bt709, 1, 0, 1, 0, Look::vlog},
        {"8-bit 4:4:4 to 4:4:4", 8, false, YuvMatrix::bt709, 0, 0, 0, 0, Look::appleLog},
        {"10-bit full 4:4:4 with alpha", 10, true, YuvMatrix::bt2020, 0, 0, 0, 0, Look::pq, 10, true},
        {"8-bit full 4:4:4 alpha to 10-bit", 8, true, YuvMatrix::bt709, 0, 0, 0, 0, Look::normal, 10, true},
        {"10-bit 4:2:2 to 4:2:0", 10, false, YuvMatrix::bt709, 1, 0, 1, 1, Look::slog2},
        {"12-bit 4:4:4 to 8-bit 4:2:0", 12, false, YuvMatrix::bt601, 0, 0, 1, 1, Look::flog, 8},
        {"8-bit 4:2:0 to 4:4:4", 8, false, YuvMatrix::bt709, 1, 1, 0, 0, Look::dlog},
        // HDR and BT.2020 pictures brought to BT.709 for looks that are not HDR.
        {"HLG to normal", 10, false, YuvMatrix::bt2020, 1, 1, 1, 1, Look::normal, 10, false, {Transfer::hlg, true, 10}},
        {"PQ peak 400 cd/m² to normal", 10, false, YuvMatrix::bt2020, 1, 1, 1, 1, Look::normal, 10, false,
         {Transfer::pq, true, 4}},
        {"BT.2020 SDR full 4:4:4 to normal", 10, true, YuvMatrix::bt2020, 0, 0, 0, 0, Look::normal, 10, false,
         {Transfer::sdr, true, 10}},
        {"HLG on BT.709 primaries to S-Log3", 10, false, YuvMatrix::bt709, 1, 1, 1, 1, Look::slog3, 10, false,
         {Transfer::hlg, false, 10}},
        {"HLG for the HLG look: as it is", 10, false, YuvMatrix::bt2020, 1, 1, 1, 1, Look::hlg, 10, false,
         {Transfer::hlg, true, 10}},
    };
    GradeParams p;
    p.gain = {1.6f, 1.1f, 0.8f};
    p.levels = {0.03f, 0.97f, 0.25f};
    int worst = 0;
    for (const YuvCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 8}, std::pair{1101, 3}}) {  // odd sizes leave half-covered chroma; wide rows take several chunks
            Picture src(w, h, c.depth, c.srcCw, c.srcCh, c.alpha, c.matrix, c.full);
            // Has to be set before rendering, as both renderYuv and reference take the signal from
            // the source picture.
            src.im.signal = c.signal;
            fillRandom(src, unsigned(w * 131 + c.depth));
            Picture dst(w, h, c.dstDepth, c.dstCw, c.dstCh, c.alpha);
            const Grade g(c.look);
            g.renderYuv(src.im, dst.im, p);
            const Picture want = reference(g, src, p, dst.im);
            for (int plane = 0; plane < (c.alpha ? 4 : 3); ++plane)
                for (int y = 0; y < dst.sizes[plane][1]; ++y)
                    for (int x = 0; x < dst.sizes[plane][0]; ++x) {
                        const int diff = std::abs(dst.get(plane, x, y) - want.get(plane, x, y));
                        worst = std::max(worst, diff);
                        // Alpha has to be exact. Luma and chroma may be one code off, which leaves
                        // room for single-precision rounding and for the dither of 8-bit output.
                        ASSERT_LE(diff, plane == 3 ? 0 : 1) << "plane " << plane << " at " << x << "," << y;
                    }
        }
    }
    std::printf("largest Y'CbCr difference: %d code\n", worst);
}

// Every look's curve and matrix through the vector kernels, from codes over
// and beyond the legal range.
TEST(RenderYuv, EveryLookMatchesThePlainFormula) {
    GradeParams p;
    p.gain = {1.4f, 0.9f, 1.2f};
    p.levels = {0.01f, 0.98f, 0.1f};
    for (Look look : allLooks) {
        SCOPED_TRACE(caseName(look));
        // Without subsampling no chroma is averaged, so a difference belongs to one pixel and its
        // neighbours cannot hide it.
        Picture src(131, 7, 10, 0, 0, false, YuvMatrix::bt709, false);
        fillRandom(src, 7);
        Picture dst(131, 7, 10, 0, 0, false);
        const Grade g(look);
        g.renderYuv(src.im, dst.im, p);
        const Picture want = reference(g, src, p, dst.im);
        for (int plane = 0; plane < 3; ++plane)
            for (int y = 0; y < dst.sizes[plane][1]; ++y)
                for (int x = 0; x < dst.sizes[plane][0]; ++x)
                    ASSERT_LE(std::abs(dst.get(plane, x, y) - want.get(plane, x, y)), 1)
                        << "plane " << plane << " at " << x << "," << y;
    }
}

TEST(RenderYuv, BlackAndWhiteLandOnVideoLevels) {
    // Normal look, neutral grade: video black and white stay at codes 64 and ~white, chroma at 512.
    Picture src(16, 4, 10, 1, 1, false);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x) src.set(0, x, y, x < 8 ? 64 : 940);
    // At 4:2:0 the chroma planes are 8 × 2, and 512 is neutral at 10 bits.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) src.set(1, x, y, 512), src.set(2, x, y, 512);
    Picture dst(16, 4, 10, 1, 1, false);
    Grade(Look::normal).renderYuv(src.im, dst.im, GradeParams{});
    EXPECT_EQ(dst.get(0, 0, 0), 64);
    // The knee takes full white to 0.96060, so code 940 comes out as 64 + 876 * 0.96060 = 905.5,
    // which lround makes 905.
    EXPECT_EQ(dst.get(0, 15, 3), int(std::lround(64 + 876 * 0.96060)));  // white passes the knee
    EXPECT_EQ(dst.get(1, 3, 1), 512);
    EXPECT_EQ(dst.get(2, 7, 0), 512);
}

// An 8-bit output is dithered: on a smooth ramp over a few 8-bit steps the
// mean of each block of 4 columns keeps the grade's finer steps (against the
// same grade at 12 bits) to a small fraction of a step, where rounding alone
// leaves it up to half a step off; the chroma of a grey ramp stays neutral.
TEST(RenderYuv, EightBitOutputIsDitheredWithoutBands) {
    constexpr int w = 256, h = 8;
    Picture src(w, h, 10, 1, 1, false);
    // Integer division makes the ramp a staircase from 400 to 439, about ten 8-bit steps over the
    // whole width.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) src.set(0, x, y, 400 + 40 * x / w);  // a 10-bit code every 6.4 columns
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) src.set(1, x, y, 512), src.set(2, x, y, 512);
    Picture narrow(w, h, 8, 1, 1, false), fine(w, h, 12, 1, 1, false);
    const Grade g(Look::normal);
    g.renderYuv(src.im, narrow.im, GradeParams{});
    g.renderYuv(src.im, fine.im, GradeParams{});
    double worst = 0;
    for (int x0 = 0; x0 < w; x0 += 4) {
        double got = 0, wanted = 0;
        // One 8-bit step is 16 codes at 12 bits, so dividing by 16 puts both sums on the 8-bit
        // scale.
        for (int y = 0; y < h; ++y)
            for (int x = x0; x < x0 + 4; ++x) got += narrow.get(0, x, y), wanted += fine.get(0, x, y) / 16.0;
        // Each block holds 4 * 8 = 32 pixels; dividing by that turns the difference of the sums
        // into a difference of means.
        worst = std::max(worst, std::abs(got - wanted) / (4 * h));
    }
    EXPECT_LT(worst, 0.1);
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) ASSERT_EQ(narrow.get(p, x, y), 128) << "plane " << p;
}

// A frame of another size (or an empty picture) is refused, and the frame is
// left as it was rather than partly written.
TEST(RenderYuv, SizeMismatchIsReportedAndWritesNothing) {
    Picture small(8, 4, 10, 1, 1, false), empty(0, 0, 10, 1, 1, false);
    Picture dst(16, 8, 10, 1, 1, false);
    // A marker in the first luma sample, where a partly written frame would show first; the last
    // check looks for it.
    dst.set(0, 0, 0, 123);
    for (const Picture* src : {&small, &empty}) {
        EXPECT_THROW(Grade(Look::normal).renderYuv(src->im, dst.im, GradeParams{}), std::invalid_argument);
        EXPECT_THROW(convertToBt709(src->im, dst.im), std::invalid_argument);
    }
    EXPECT_EQ(dst.get(0, 0, 0), 123);
}

TEST(MeasureDownscaled, UniformFrameEqualsThePixelFormula) {
    struct Row { Look look; int w, h, depth, cw, ch; bool full; Signal signal = {}; };
    const Row rows[] = {
        {Look::slog3cine, 1920, 1080, 10, 1, 1, false},
        {Look::normal, 1000, 700, 8, 1, 1, false},
        {Look::hlg, 100, 30, 10, 0, 0, true},  // fewer pixels than cells across
        {Look::vlog, 333, 1111, 12, 1, 0, false},
        {Look::normal, 640, 360, 10, 1, 1, false, {Transfer::hlg, true, 10}},  // measured after its conversion
        {Look::normal, 640, 360, 10, 1, 1, false, {Transfer::pq, true, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(caseName(r.look));
        Picture pic(r.w, r.h, r.depth, r.cw, r.ch, false, YuvMatrix::bt709, r.full);
        pic.im.signal = r.signal;
        // The same 8-bit levels are used at every depth; at 10 bits they are 720, 400 and 600.
        const int unit = 1 << (r.depth - 8);
        const int values[3] = {180 * unit, 100 * unit, 150 * unit};
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < pic.sizes[p][1]; ++y)
                for (int x = 0; x < pic.sizes[p][0]; ++x) pic.set(p, x, y, values[p]);
        const Grade g(r.look);
        // Every pixel is alike, so the one at the origin stands for the whole frame and averaging
        // has to return its value.
        const Rgba want = g.pixel(sourceRgb(pic, 0, 0), GradeParams{}, true, r.signal);
        // Filled with -1 so that a cell left unwritten fails the alpha check, which expects 1. The
        // size matches the default result of 192 × 108 cells.
        std::vector<float> out(192 * 108 * 4, -1.f);
        g.measureDownscaled(pic.im, out.data());
        for (size_t i = 0; i < out.size(); i += 4) {
            // The tolerance is absolute for values up to 1 and relative above that, since HDR and
            // log light can go well beyond 1.
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[i + c], want[c], 2e-5 * std::max(1.f, std::abs(want[c])));
            ASSERT_EQ(out[i + 3], 1.f);
        }
    }
}

TEST(MeasureDownscaled, StretchesEachQuadrantOntoItsCells) {
    // Four flat quadrants of a 2.5:1 frame land on the four quadrants of a 16 × 10 result.
    const int w = 400, h = 160, outW = 16, outH = 10;
    Picture pic(w, h, 8, 1, 1, false);
    const int luma[4] = {40, 90, 160, 220};
    // The index counts the quadrants row by row: the upper right is 0 * 2 + 1, luma 90, and the
    // lower left is 1 * 2 + 0, luma 160.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pic.set(0, x, y, luma[(y >= h / 2) * 2 + (x >= w / 2)]);
    // w / 4 in the half-width chroma plane is the same edge as w / 2 in luma, so the colour
    // changes exactly at the quadrant border.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) pic.set(1, x, y, 128 + (x >= w / 4 ? 20 : 0)), pic.set(2, x, y, 128);
    const Grade g(Look::normal);
    std::vector<float> out(outW * outH * 4);
    g.measureDownscaled(pic.im, out.data(), outW, outH);
    for (int oy = 0; oy < outH; ++oy)
        for (int ox = 0; ox < outW; ++ox) {
            // A corner pixel of the frame stands for its flat quadrant. A result that kept the
            // frame's shape with bars, or cropped it, would not match in every cell.
            const int x = ox < outW / 2 ? 0 : w - 1, y = oy < outH / 2 ? 0 : h - 1;
            const Rgba want = g.pixel(sourceRgb(pic, x, y), GradeParams{}, true);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(out[(oy * outW + ox) * 4 + c], want[c], 1e-5) << ox << "," << oy;
        }
}

}  // namespace
}  // namespace kolvex
