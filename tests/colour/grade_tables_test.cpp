// SPDX-License-Identifier: GPL-3.0-or-later
#include "colour/grade.h"
#include "colour/look.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kolvex {
namespace {

// FNV-1a over the bytes of every value, so that one changed bit changes the sum.
struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    template <class T> void add(const T& v) {
        unsigned char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
    }
};

// What each look gives the grade: its 1024-entry table, its matrix, and the curve
// in double precision on a grid finer than the table and wider than 0…1 (so every
// piece and the handling of out-of-range input is covered).
uint64_t tablesHash(Look look) {
    Fnv f;
    const Grade grade(look);
    for (float v : grade.lut()) f.add(v);
    for (const auto& row : matrix(look))
        for (double v : row) f.add(v);
    for (int k = -1024; k <= 5120; ++k) f.add(decode(look, k / 4096.0));
    return f.h;
}

// The sums of these tables as they were when the looks' facts were spread over
// per-field functions; describing the looks as rows of one table changed no bit.
TEST(GradeTables, SameBitsForEveryLook) {
    const std::pair<Look, uint64_t> want[] = {
        {Look::normal, 0x2374c9d4659da049}, {Look::slog3cine, 0xded3654c54a5f237}, {Look::slog3, 0x6df6dfb1057a4cc5},
        {Look::slog2, 0x1d4d15570770660a}, {Look::appleLog, 0xf97878931faa0e1e}, {Look::vlog, 0xd5c8a805869bec58},
        {Look::flog, 0xc33af722b1efd88e}, {Look::flog2, 0xb4bfbed04e4d0619}, {Look::nlog, 0x3f37d28abbbfbfdc},
        {Look::clog3, 0x9e2befb6b528036d}, {Look::dlog, 0x13aa41222322c9c5}, {Look::hlg, 0xb98b9ab23f9acc52},
        {Look::pq, 0xae2418ba683a1238},
    };
    ASSERT_EQ(std::size(want), allLooks.size());
    for (const auto& [look, sum] : want)
        EXPECT_EQ(tablesHash(look), sum) << caseName(look) << " 0x" << std::hex << tablesHash(look);
}

}  // namespace
}  // namespace kolvex
