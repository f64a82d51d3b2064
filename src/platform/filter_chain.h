// SPDX-License-Identifier: GPL-3.0-or-later
// libavfilter chains for the reader (scaling, deinterlacing) and the audio
// encoder (resampling, frame sizes). Internal to src/platform/.
#pragma once

#include <string>

#include "platform/av.h"

namespace kolvex::av {

// Frames through a libavfilter chain, in order, keeping their times.
class FilterChain {
public:
    // `filters` is a filter chain (e.g. "scale=…,format=…") applied to frames
    // shaped like `first`, whose times are in `timeBase`; filters that work in
    // slices use up to `threads` threads (0: the CPUs the process may use).
    FilterChain(const std::string& filters, const AVFrame* first, AVRational timeBase, const std::string& path,
                int threads = 0);
    // An audio chain for frames shaped like `first` (their times in 1 /
    // its sample rate), ending in frames of `frameSize` samples (0: any).
    FilterChain(const std::string& filters, const AVFrame* first, int frameSize, const std::string& path);
    void push(AVFrame* frame);              // nullptr: end of input
    bool pull(AVFrame* out);                // false when no frame is ready (or at the end)
    AVRational timeBase() const;            // of the frames pulled (a deinterlacer halves it)

private:
    void build(const char* source, const char* args, const char* sink, const std::string& filters, const char* what);
    Graph graph_;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    std::string path_;
};

}  // namespace kolvex::av
