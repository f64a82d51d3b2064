// SPDX-License-Identifier: GPL-3.0-or-later
// The record of the source a movie is made from: a 'uuid' box of the index
// holding this program's own UUID and the SHA-256 of the source path's bytes
// (a digest, so that the movie does not carry the folder names along).
// isMovieOf (movie_writer.h) reads it back. Internal to src/platform/.
#pragma once

#include <string>
#include <string_view>

#include "platform/boxes.h"

namespace kolvex {

// The record's user type: the first 16 bytes of its payload.
inline constexpr std::string_view sourceRecordUuid{"\x6b\x6f\x6c\x76\x2d\x73\x72\x63\x9e\x41\x4c\x0b\x8d\x25\x71\xe3", 16};

// The record naming `sourcePath`.
boxes::Box sourceRecordBox(const std::string& sourcePath);

}  // namespace kolvex
