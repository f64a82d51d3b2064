// SPDX-License-Identifier: GPL-3.0-or-later
// The colour tags of streams and decoded frames (range, primaries, transfer,
// matrix) made safe to read and settled: codes outside their enumerations
// cleared, the container's tags preferred to the bitstream's, missing ones
// filled from those present. Internal to src/platform/.
#pragma once

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kolvex::av {

// FFmpeg passes the colour codes of damaged files on unchecked (a ProRes frame
// header may say transfer 127). A code outside its enumeration becomes
// "unspecified" here, before anything reads it as the enumeration, which would
// be undefined behaviour. openMovie does this for every stream.
void clearUnknownColourCodes(AVCodecParameters* par);
void clearUnknownColourCodes(AVFrame* frame);

// Colour tags that are missing, filled from those present: an HLG or PQ
// transfer means BT.2020 primaries and matrix; BT.2020 primaries mean the
// BT.2020 matrix and, without a transfer, the BT.2020 SDR curve (BT.709's).
// Without any tag nothing is filled (untagged pictures are taken as BT.709).
void fillMissingColourTags(AVColorPrimaries& primaries, AVColorTransferCharacteristic& transfer,
                           AVColorSpace& matrix);

// The colour tags a stream's parameters state.
struct ColourTags {
    AVColorRange range;
    AVColorPrimaries primaries;
    AVColorTransferCharacteristic transfer;
    AVColorSpace matrix;
};
ColourTags tagsOf(const AVCodecParameters* par);

// Each tag the container states replaces the other's; then the missing ones
// are filled (fillMissingColourTags).
void preferContainer(const ColourTags& container, AVColorRange& range, AVColorPrimaries& primaries,
                     AVColorTransferCharacteristic& transfer, AVColorSpace& matrix);

// A decoded frame's colour tags as the analysis reads them: the container's
// (`par` of a stream opened without probing) wherever it states one, the
// bitstream's otherwise, then filled (fillMissingColourTags).
void settleColourTags(AVFrame* frame, const AVCodecParameters* par);

}  // namespace kolvex::av
