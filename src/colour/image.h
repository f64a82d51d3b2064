// SPDX-License-Identifier: GPL-3.0-or-later
// Frame memory views shared by the grade and the media platform. No ownership:
// whoever fills a view keeps its memory alive while the view is in use.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kolvex {

// The Y'CbCr matrix a picture was encoded with (Kr, Kb).
enum class YuvMatrix {
    bt709,   // Kr 0.2126, Kb 0.0722
    bt601,   // Kr 0.299,  Kb 0.114 (also SMPTE 170M, BT.470BG)
    bt2020,  // Kr 0.2627, Kb 0.0593 (non-constant luminance)
};

// The transfer function of a picture's signal.
enum class Transfer {
    sdr,  // BT.709 / BT.2020 SDR curve (displayed as a 2.4 power)
    hlg,  // ARIB STD-B67
    pq,   // SMPTE ST 2084
};

// What a picture's R'G'B' signal is: its curve, its primaries and, for HLG and
// PQ, the brightest light the tone mapping maps to display white.
struct Signal {
    Transfer transfer = Transfer::sdr;
    bool bt2020 = false;  // BT.2020 primaries; otherwise BT.709's (or taken as such)
    float peak = 10;      // in units of 100 cd/m² (10: 1000 cd/m²)
};

// A planar Y'CbCr picture.
//  - bitDepth 8: samples are uint8_t; 9…16: uint16_t, native endian, LSB-aligned.
//  - chroma planes are (width >> log2ChromaW) × (height >> log2ChromaH), rounded up.
//  - limited range: Y' black = 16 << (bitDepth − 8), white = 235 << (bitDepth − 8);
//    Cb/Cr zero = 128 << (bitDepth − 8), excursion ±112 << (bitDepth − 8).
//    full range: Y' 0 … 2^bitDepth − 1, Cb/Cr centred on 2^(bitDepth − 1).
//  - data[3] is an optional alpha plane at full size (nullptr when absent).
struct YuvImage {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    int log2ChromaW = 1;  // 4:2:0 → 1, 1; 4:2:2 → 1, 0; 4:4:4 → 0, 0
    int log2ChromaH = 1;
    YuvMatrix matrix = YuvMatrix::bt709;
    bool fullRange = false;
    Signal signal{};
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    std::ptrdiff_t stride[4] = {0, 0, 0, 0};  // bytes per row of each plane
};

}  // namespace kolvex
