// SPDX-License-Identifier: GPL-3.0-or-later
// RGB primaries as matrices to CIE XYZ (D65), and from any of them to linear
// BT.709, the output's primaries.
#pragma once

#include <array>

namespace kolvex {

// 3 rows of 3; output = matrix × input (input as a column).
using Matrix3 = std::array<std::array<double, 3>, 3>;

inline constexpr Matrix3 identity3 = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// XYZ (D65) to linear BT.709.
inline constexpr Matrix3 xyzToBt709 = {{
    {3.2404542, -1.5371385, -0.4985314},
    {-0.969266, 1.8760108, 0.041556},
    {0.0556434, -0.2040259, 1.0572252},
}};

// BT.2020 to XYZ (D65).
inline constexpr Matrix3 bt2020ToXyz = {{
    {0.636958, 0.1446169, 0.168881},
    {0.2627002, 0.6779981, 0.0593017},
    {0.0, 0.0280727, 1.0609851},
}};

// Primaries given as a matrix to XYZ (D65), to linear BT.709. Entry (i, j)
// summed left to right from 0, in IEEE double at compile time, so the result
// is the same to the last bit everywhere.
constexpr Matrix3 gamutToBt709(const Matrix3& toXyz) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = ((0.0 + xyzToBt709[i][0] * toXyz[0][j]) + xyzToBt709[i][1] * toXyz[1][j]) +
                      xyzToBt709[i][2] * toXyz[2][j];
    return m;
}

inline constexpr Matrix3 bt2020ToBt709 = gamutToBt709(bt2020ToXyz);

}  // namespace kolvex
