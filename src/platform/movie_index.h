// SPDX-License-Identifier: GPL-3.0-or-later
// The last step of writing a movie: its index, as the muxer wrote it, given
// what the muxer cannot write. Internal to src/platform/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/boxes.h"
#include "platform/camera_metadata.h"
#include "platform/error.h"
#include "platform/source_boxes.h"

namespace kolvex {

// The error of a movie being written: it names the source and the folder,
// never the hidden temporary file.
Error writingError(const std::string& what, int averror, const std::string& sourcePath, const std::string& folder);

// A source track and the output track written from it (stream indexes).
struct WrittenTrack {
    int source = 0, output = 0;
    bool data = false;  // a data track (not audio)
};

// What the index is rewritten from.
struct MovieIndexSource {
    int fd = -1;                          // the movie written, open for reading and writing
    std::string sourcePath, folder;       // for errors, and the source's metadata boxes
    const boxes::SourceBoxes* boxes = nullptr;
    const CameraRecording* recording = nullptr;
    WrittenTrack video;                   // the source video and the encoded one
    std::vector<WrittenTrack> copied;     // the copied (or re-encoded) tracks
    int shownWidth = 0, shownHeight = 0;  // the picture shown...
    int codedWidth = 0, codedHeight = 0;  // ...and the one encoded (padded)
    int aspectNum = 1, aspectDen = 1;     // the encoded pixel aspect
    const boxes::Box* sourceRecord = nullptr;  // which source the movie is made from (none: nullptr)
    const std::string* sonyXml = nullptr;      // a Sony clip's XML box, written after the index
};

// The index as the muxer wrote it, at the end of the file, is read back and
// given what the muxer cannot write: the source's own metadata boxes (user
// data and metadata keys, byte for byte, in place of the muxer's), the
// source's creation and modification times, the shown size of a padded
// picture, and the data tracks' own descriptions. The index follows the
// media data, so changing its size moves no sample. Throws Error.
void rewriteMovieIndex(const MovieIndexSource& m);

}  // namespace kolvex
