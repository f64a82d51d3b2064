// SPDX-License-Identifier: GPL-3.0-or-later
// One source video to one graded movie: a first pass that measures the light
// of sampled frames, a gain plan over time, and a second pass that grades every
// frame with the plan and writes the movie next to the source.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/scene.h"
#include "colour/grade.h"
#include "colour/look.h"
#include "job/measure.h"
#include "job/output_settings.h"
#include "job/plan.h"
#include "job/pipeline_sizing.h"
#include "platform/asset.h"
#include "platform/cpu_budget.h"
#include "platform/error.h"

namespace kolvex {

// The output file of a source: <base>_color.mov in `folder` (the source's own
// folder when none), or the first free <base>_color_<i>.mov, i = 2, 3, …
// <base> is the source's stem, shortened when the name would not fit in 255 bytes.
std::string colorOutputURL(const std::string& src, const std::optional<std::string>& folder = std::nullopt);
// The movie made from this source that is already there under one of its
// names (<base>_color.mov, then <base>_color_<i>.mov up to the first free
// name), as the movie's own record of its source says; nullopt when none is.
// Another source's movie of the same stem is not this one's.
std::optional<std::string> existingColorOutput(const std::string& src,
                                               const std::optional<std::string>& folder = std::nullopt);
// The source as its movies record it: the absolute path with symbolic links
// resolved (two spellings of one file are one source).
std::string sourceIdentity(const std::string& src);
// True when `stem` (a file name without its extension) is one that the naming
// rule gives: it ends in "_color" or in "_color_<i>", i = 2, 3, … in decimal.
bool isColorOutputStem(std::string_view stem);

// run()'s failure when the movie's name (outFile) was taken while it ran, or
// (skipDone) when a movie of the same source appeared meanwhile: `output`.
struct OutputTaken : Error {
    explicit OutputTaken(std::string path)
        : Error(ErrorKind::outputTaken, EEXIST, "The movie " + path + " was written meanwhile"), output(std::move(path)) {}
    std::string output;
};

class ColourJob {
public:
    // The share of the progress fraction that the first pass reports (0 to
    // this); the second pass reports the rest.
    static constexpr double firstPassShare = 0.25;

    // `cpus`: the budget every thread of the job comes from (the grade's
    // stripes, the decoders, the encoder's pool); it outlives the job.
    ColourJob(std::string src, Look look, Scene scene, const CpuBudget& cpus = CpuBudget::process());

    const std::string src;
    const Look look;
    const Scene scene;
    std::optional<std::string> outDir;
    OutputFormat format = OutputFormat::hevc;
    std::optional<double> maxSeconds;
    // Bytes the run's pictures may take (none: the process's memoryBudget()).
    std::optional<uint64_t> memory;
    // The first pass's measurements when they were made ahead (readTheLight
    // of this source, look and scene, as run() calls it): run() then skips its first pass.
    std::optional<std::vector<Meas>> measured;
    // The one name the movie may take. When a file of that name appears
    // meanwhile (another worker on the same source finished first), run()
    // leaves its own movie away and throws OutputTaken; nothing is replaced.
    std::optional<std::string> outFile;
    // The movie replaces this source's own movie (existingColorOutput) in
    // one step once it is complete, instead of taking the next free name;
    // another source's movie of the same stem is never replaced.
    bool overwrite = false;
    // Another worker's finished movie of this very source (existingColorOutput)
    // found when the movie is named: run() leaves its own away and throws
    // OutputTaken. Other sources' movies of the same stem only move the name on.
    bool skipDone = false;
    // (fraction 0…1, status text); called from the job's background threads.
    std::function<void(double, const std::string&)> progress = [](double, const std::string&) {};

    // Converts the file; returns the output path or throws kolvex::Error.
    std::string run();
    // Asks a running conversion to stop (any thread); run() then throws and
    // leaves no output file behind.
    void cancel();

    // The first pass alone: measures one frame in max(1, round(F / 2)) of the
    // first video track, counted from the first frame, up to maxSeconds when
    // set, and reports progress as a share of `limit` seconds (L). `fast` decodes more cheaply (no loop filter); run()
    // decodes fully, as that moved the plan by up to 0.13 % on 2160p HEVC.
    std::vector<Meas> readTheLight(const AssetInfo& asset, double limit, bool fast);
    // The plan of this job's look and scene from a first pass's measurements
    // (planGains); run() makes it once, between the passes.
    GainPlan makeGains(const std::vector<Meas>& series) const { return planGains(series, look, scene); }

    // The first pass's measurements of the last run(), in frame order.
    const std::vector<Meas>& measurements() const { return series_; }
    // What the last run's movie left out of the source, and why (MovieWriter::notes).
    const std::vector<std::string>& notes() const { return notes_; }

private:
    // Frame threads of either pass's decoder: the sizing's, else the budget's CPUs.
    int decoderThreads() const { return sizing_.decoderThreads > 0 ? sizing_.decoderThreads : cpus_.cpus(); }

    const CpuBudget& cpus_;
    Grade grade_;
    std::vector<Meas> series_;
    std::vector<std::string> notes_;
    PipelineSizing sizing_;  // of the run under way (the default before one)
    double firstDecodeSeconds_ = 0, measureSeconds_ = 0;  // stage times of the first pass
    std::atomic<bool> cancelled_{false};
};

}  // namespace kolvex
