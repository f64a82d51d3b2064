// SPDX-License-Identifier: GPL-3.0-or-later
// Constant tables with one row per enumerator of an enumeration: each row's
// `value` is its enumerator and the rows stand in declaration order (0, 1, …), so
// a value's row is table[size_t(value)].
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kolvex {

// Whether the rows stand in the order of `all` and `all` in declaration order.
template <class Row, size_t N>
constexpr bool inOrder(const std::array<Row, N>& table, const std::array<decltype(Row::value), N>& all) {
    for (size_t i = 0; i < N; ++i)
        if (table[i].value != all[i] || size_t(all[i]) != i) return false;
    return true;
}

// The value of the first row whose `field` equals `text` exactly.
template <class Row, size_t N>
std::optional<decltype(Row::value)> findRow(const std::array<Row, N>& table, std::string_view Row::*field,
                                            std::string_view text) {
    for (const Row& row : table)
        if (row.*field == text) return row.value;
    return std::nullopt;
}

}  // namespace kolvex
