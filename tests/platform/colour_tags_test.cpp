// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstring>

#include "platform/av.h"
#include "platform/colour_tags.h"

namespace kolvex::av {
namespace {

// The five codes as numbers, read and written without taking them as enumerations.
struct Codes {
    // The order matters, because the test fills this struct by position: in Codes{AVCOL_RANGE_NB,
    // AVCOL_PRI_NB, 127, ...} the 127 lands in transfer.
    int range, primaries, transfer, matrix, chroma;
};

// The matrix comes as its own reference because the two structures name that field differently:
// color_space in AVCodecParameters, colorspace in AVFrame. The other four share their names, so
// one template serves both.
template <class Tagged>
void setCodes(Tagged& t, AVColorSpace& matrix, const Codes& c) {
    // Copying the bytes puts a number such as 127 or -1 into an enumeration field without a
    // conversion. It relies on the enumerations being as wide as int.
    std::memcpy(&t.color_range, &c.range, sizeof(int));
    std::memcpy(&t.color_primaries, &c.primaries, sizeof(int));
    std::memcpy(&t.color_trc, &c.transfer, sizeof(int));
    std::memcpy(&matrix, &c.matrix, sizeof(int));
    std::memcpy(&t.chroma_location, &c.chroma, sizeof(int));
}

template <class Tagged>
Codes codesOf(const Tagged& t, const AVColorSpace& matrix) {
    // Starts uninitialised; the five copies below fill every member before it is returned.
    Codes c;
    std::memcpy(&c.range, &t.color_range, sizeof(int));
    std::memcpy(&c.primaries, &t.color_primaries, sizeof(int));
    std::memcpy(&c.transfer, &t.color_trc, sizeof(int));
    std::memcpy(&c.matrix, &matrix, sizeof(int));
    std::memcpy(&c.chroma, &t.chroma_location, sizeof(int));
    return c;
}

// A damaged file's codes (a ProRes header saying transfer 127, negative ones)
// become "unspecified", each on its own; codes in their enumeration stay, on
// stream parameters and decoded frames alike.
TEST(ColourTags, UnknownCodesBecomeUnspecified) {
    // None of these equals its "unspecified" value, so a function that simply cleared everything
    // would fail the second half of each check.
    const Codes known{AVCOL_RANGE_JPEG, AVCOL_PRI_BT2020, AVCOL_TRC_ARIB_STD_B67, AVCOL_SPC_BT2020_NCL,
                      AVCHROMA_LOC_TOPLEFT};
    const Codes unspecified{AVCOL_RANGE_UNSPECIFIED, AVCOL_PRI_UNSPECIFIED, AVCOL_TRC_UNSPECIFIED,
                            AVCOL_SPC_UNSPECIFIED, AVCHROMA_LOC_UNSPECIFIED};
    // Compares field by field, so a failure names the code that differs and the others are still
    // checked.
    const auto expectCodes = [](const Codes& got, const Codes& want) {
        EXPECT_EQ(got.range, want.range);
        EXPECT_EQ(got.primaries, want.primaries);
        EXPECT_EQ(got.transfer, want.transfer);
        EXPECT_EQ(got.matrix, want.matrix);
        EXPECT_EQ(got.chroma, want.chroma);
    };
    // One set lies at the upper bound of the enumerations or past it, the other below zero, so
    // both ends of the range check are exercised.
    for (const Codes& damaged : {Codes{AVCOL_RANGE_NB, AVCOL_PRI_NB, 127, AVCOL_SPC_NB, AVCHROMA_LOC_NB},
                                 Codes{-1, -2, -3, -4, -5}}) {
        // The transfer code tells the two rounds apart in a failure message: 127 or -3.
        SCOPED_TRACE(damaged.transfer);
        AVCodecParameters* par = avcodec_parameters_alloc();
        ASSERT_TRUE(par);
        setCodes(*par, par->color_space, damaged);
        clearUnknownColourCodes(par);
        expectCodes(codesOf(*par, par->color_space), unspecified);
        // The same object is used again: setCodes overwrites all five fields, so nothing of the
        // damaged round remains.
        setCodes(*par, par->color_space, known);
        clearUnknownColourCodes(par);
        expectCodes(codesOf(*par, par->color_space), known);
        avcodec_parameters_free(&par);

        // The frame releases itself at the end of the round, whereas the parameters above have to
        // be freed by hand.
        Frame frame = newFrame();
        setCodes(*frame, frame->colorspace, damaged);
        clearUnknownColourCodes(frame.get());
        expectCodes(codesOf(*frame, frame->colorspace), unspecified);
        setCodes(*frame, frame->colorspace, known);
        clearUnknownColourCodes(frame.get());
        expectCodes(codesOf(*frame, frame->colorspace), known);
    }
}

}  // namespace
}  // namespace kolvex::av
