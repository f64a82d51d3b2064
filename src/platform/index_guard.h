// SPDX-License-Identifier: GPL-3.0-or-later
// What libavformat will build from a QuickTime/MP4 movie's index, counted
// from the boxes before libavformat reads them: it allocates an index entry
// for every sample a table claims, and the edits of an edit list multiply
// them, before it reads a single sample. Internal to src/platform/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/boxes.h"

namespace kolvex::av {

// The bytes libavformat will take for the index of the movie in `source`:
// the entries of every sample, those its edit lists build, and the metadata
// it keeps (texts and the keys table). Counted in the box libavformat reads
// as the index (moov; else hoov or free space; unpacked when compressed)
// and in every movie fragment, as deep as libavformat descends.
// Throws kolvex::Error ("The index of <path> …") for an index that claims more
// samples or keys than the file holds, or that is larger than 256 MiB, and
// boxes::ReadError when the file cannot be read.
uint64_t indexMemory(const boxes::Source& source, const std::string& path);

// The errno of the first I/O error met reading the file's top-level boxes and
// the whole of its index; 0 when all of it reads.
int indexReadError(const boxes::Source& source);

}  // namespace kolvex::av
