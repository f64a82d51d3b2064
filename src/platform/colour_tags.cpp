// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/colour_tags.h"

#include <cstring>

namespace kolvex::av {

namespace {

// Sets `field` to `unspecified` when its code is not below `count`; reads
// and writes it as a number only.
template <class Enum>
void clearUnknown(Enum& field, int count, int unspecified) {
    // The memcpy calls below move exactly one int, so an enum of any other size must fail to
    // compile rather than be half copied or overrun.
    static_assert(sizeof(Enum) == sizeof(int));
    int code;
    std::memcpy(&code, &field, sizeof code);
    // With a count of 19, code 18 stays, while 19, 127 and -1 all become `unspecified`.
    if (code < 0 || code >= count) std::memcpy(&field, &unspecified, sizeof code);
}

// Stream parameters and frames name the same codes alike, but for the matrix.
template <class Tagged>
void clearUnknownCodes(Tagged& t, AVColorSpace& matrix) {
    clearUnknown(t.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED);
    clearUnknown(t.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
    clearUnknown(t.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED);
    clearUnknown(matrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED);
    clearUnknown(t.chroma_location, AVCHROMA_LOC_NB, AVCHROMA_LOC_UNSPECIFIED);
}

}  // namespace

void clearUnknownColourCodes(AVCodecParameters* par) { clearUnknownCodes(*par, par->color_space); }
void clearUnknownColourCodes(AVFrame* frame) { clearUnknownCodes(*frame, frame->colorspace); }

void fillMissingColourTags(AVColorPrimaries& primaries, AVColorTransferCharacteristic& transfer,
                           AVColorSpace& matrix) {
    if (transfer == AVCOL_TRC_ARIB_STD_B67 || transfer == AVCOL_TRC_SMPTE2084) {
        if (primaries == AVCOL_PRI_UNSPECIFIED) primaries = AVCOL_PRI_BT2020;
        if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = AVCOL_SPC_BT2020_NCL;
    }
    // Has work left only when the transfer was neither HLG nor PQ, since the block above has then
    // already settled the matrix.
    if (primaries == AVCOL_PRI_BT2020) {
        if (transfer == AVCOL_TRC_UNSPECIFIED) transfer = AVCOL_TRC_BT2020_10;
        if (matrix == AVCOL_SPC_UNSPECIFIED) matrix = AVCOL_SPC_BT2020_NCL;
    }
}

// Reads the fields as enumerations, so `par` must have been through clearUnknownColourCodes first.
ColourTags tagsOf(const AVCodecParameters* par) {
    return {par->color_range, par->color_primaries, par->color_trc, par->color_space};
}

// Each tag the container states replaces the other's.
void preferContainer(const ColourTags& container, AVColorRange& range, AVColorPrimaries& primaries,
                     AVColorTransferCharacteristic& transfer, AVColorSpace& matrix) {
    if (container.range != AVCOL_RANGE_UNSPECIFIED) range = container.range;
    if (container.primaries != AVCOL_PRI_UNSPECIFIED) primaries = container.primaries;
    if (container.transfer != AVCOL_TRC_UNSPECIFIED) transfer = container.transfer;
    if (container.matrix != AVCOL_SPC_UNSPECIFIED) matrix = container.matrix;
    // Filling comes after the merge so that no derived tag outranks a stated one: were a container
    // with only BT.2020 primaries filled first, its derived SDR curve would replace a PQ transfer
    // from the bitstream. The range is never filled.
    fillMissingColourTags(primaries, transfer, matrix);
}

void settleColourTags(AVFrame* frame, const AVCodecParameters* par) {
    // Must come first, as the next call compares the frame's tags as enumerations.
    clearUnknownColourCodes(frame);
    preferContainer(tagsOf(par), frame->color_range, frame->color_primaries, frame->color_trc, frame->colorspace);
}

}  // namespace kolvex::av
