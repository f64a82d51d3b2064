// SPDX-License-Identifier: GPL-3.0-or-later
// The one safe way to open a movie with libavformat, and its decoders: only
// the demuxer the file's kind calls for, only a regular file, frame sizes and
// index memory checked before anything is decoded. Internal to src/platform/.
#pragma once

#include <string>

#include "platform/av.h"

namespace kolvex::av {

// AVCHD clips (.mts, .m2ts in any letter case) are MPEG transport streams.
bool isTransportStream(const std::string& path);

// Opens `path` (absolute) through the file protocol as an MPEG transport
// stream (isTransportStream, always probed) with that demuxer only, or else
// with the QuickTime/MP4 demuxer only, without following external data
// references; refuses frame sizes
// above maxSide before anything is decoded. probe: also read the streams'
// parameters from their first packets (avformat_find_stream_info); the
// container's colour tags then still win over the bitstream's, and missing
// ones are filled (fillMissingColourTags).
Format openMovie(const std::string& path, bool probe);

// A decoder for stream `index` of `format`. threads 0 = one (no threading),
// of the kinds in threadTypes (FF_THREAD_FRAME, FF_THREAD_SLICE) the codec has.
// skipLoopFilter: cheaper, slightly different pictures (for measuring).
Codec openDecoder(const AVFormatContext* format, int index, int threads, const std::string& path,
                  bool skipLoopFilter = false, int threadTypes = FF_THREAD_FRAME | FF_THREAD_SLICE);

}  // namespace kolvex::av
