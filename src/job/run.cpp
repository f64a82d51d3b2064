// SPDX-License-Identifier: GPL-3.0-or-later
// The conversion run: the first pass measures the light, the plan follows it,
// and the second pass grades and writes every frame. The second pass is a
// pipeline of three stages linked by small bounded queues — decoding (the
// reader's frame threads), grading (stripes on the job's executor) and encoding
// with muxing (the encoder's own pool) — so every core stays busy while at most
// a handful of frames are in flight, whatever the clip's length.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/printf.h>

#include "job/bounded_queue.h"
#include "job/colour_job.h"
#include "job/output_settings.h"
#include "job/pipeline_sizing.h"
#include "job/plan.h"
#include "job/run_support.h"
#include "platform/asset.h"
#include "platform/cpu_budget.h"
#include "platform/error.h"
#include "platform/memory_budget.h"
#include "platform/movie_writer.h"
#include "platform/video_reader.h"

namespace kolvex {

namespace {

namespace fs = std::filesystem;

// About when the process started, for the stage times.
const Clock::time_point processStart = Clock::now();

// Seconds spent in each stage, printed when KOLVEX_STAGE_TIMES is present.
struct StageTimes {
    double firstDecode = 0, measure = 0, decode = 0, grade = 0, encode = 0;
    double firstPass = 0, secondPass = 0, finish = 0;
    double started = 0, ended = 0;  // seconds from the process's start to run()'s start and end
    int measured = 0, frames = 0;

    void print(const std::string& src, const PipelineSizing& z) const {
        if (!std::getenv("KOLVEX_STAGE_TIMES")) return;
        std::fprintf(stderr,
                     "sizing: decoder threads %d, x265 frame threads %d, lookahead %d, "
                     "B-frames %d; estimated peak %.0f MiB\n",
                     z.decoderThreads, z.encoderFrameThreads, z.encoderLookahead, z.encoderBFrames,
                     double(z.estimatedBytes) / (1 << 20));
        auto pct = [](double part, double whole) { return whole > 0 ? 100 * part / whole : 0.0; };
        std::fprintf(stderr,
                     "first pass  %.3f s: decode %.3f s (%.0f %%), measure %.3f s (%.0f %%), %d frames measured\n"
                     "second pass %.3f s: decode %.3f s (%.0f %%), grade %.3f s (%.0f %%), encode %.3f s (%.0f %%), "
                     "%d frames\n",
                     firstPass, firstDecode, pct(firstDecode, firstPass), measure, pct(measure, firstPass),
                     measured, secondPass, decode, pct(decode, secondPass), grade, pct(grade, secondPass),
                     encode, pct(encode, secondPass), frames);
        std::fprintf(stderr, "%s: run started %.3f s after the process, ended %.3f s after it; finishing the movie %.3f s\n",
                     src.c_str(), started, ended, finish);
    }
};

// The first failure of any stage; it stops all of them.
class Failure {
public:
    template <class... Queues>
    void set(std::exception_ptr e, Queues&... queues) {
        {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = e;
        }
        stopped_ = true;
        (queues.abort(), ...);
    }
    bool stopped() const { return stopped_; }
    void rethrow() {
        std::lock_guard lock(mutex_);
        if (error_) std::rethrow_exception(error_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr error_;
    std::atomic<bool> stopped_{false};
};

struct GradedFrame {
    OutputFrame frame;
    int64_t pts;
    double t;
};

}  // namespace

ColourJob::ColourJob(std::string src, Look look, Scene scene, const CpuBudget& cpus)
    : src(std::move(src)), look(look), scene(scene), cpus_(cpus), grade_(look) {}

void ColourJob::cancel() { cancelled_ = true; }

std::string ColourJob::run() {
    if (cancelled_) throw cancelledError();
    StageTimes times;
    times.started = std::chrono::duration<double>(Clock::now() - processStart).count();
    const AssetInfo asset = openAsset(src);
    if (asset.videoTracks.empty()) throw Error(ErrorKind::noVideo);
    const VideoTrack& track = asset.videoTracks.front();
    // What may be in flight, decided before any work: a source too large for
    // this computer's memory even at the leanest is refused here.
    VideoSettings settings = outputSettings(track, format);
    const bool longGop = settings.codec == OutputCodec::hevcMain10 || settings.codec == OutputCodec::h264High;
    const std::optional<PipelineSizing> sizing =
        sizePipeline(track.naturalWidth, track.naturalHeight, longGop, cpus_.cpus(), memory ? *memory : memoryBudget());
    if (!sizing) {
        const std::string text = tooLargeText(track.naturalWidth, track.naturalHeight);
        throw Error(ErrorKind::tooLarge, 0, text);
    }
    sizing_ = *sizing;
    settings.encoderFrameThreads = sizing_.encoderFrameThreads;
    settings.encoderLookahead = sizing_.encoderLookahead;
    settings.encoderBFrames = sizing_.encoderBFrames;
    settings.encoderThreads = cpus_.cpus();
    // L, for progress: the track's duration on the clip's clock (which starts
    // at the first frame), or maxSeconds. Which frames are converted is decided
    // by the reader in the stream's own time base, never by L in seconds.
    const double duration = track.duration() > 0 ? track.duration() : asset.duration;
    const double limit = maxSeconds ? std::min(duration, *maxSeconds) : duration;

    const std::optional<std::string> own = overwrite && !outFile ? existingColorOutput(src, outDir) : std::nullopt;
    const std::string target = outFile ? *outFile : own ? *own : colorOutputURL(src, outDir);
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty()) folder = ".";
    // The writer and its encoder start up beside the first pass; a failed
    // first pass waits for them and removes what they made.
    std::future<std::unique_ptr<MovieWriter>> opening = std::async(std::launch::async, [&] {
        return std::make_unique<MovieWriter>(folder.string(), asset, track, settings, true);
    });

    progress(0.0, "Step 1 of 2 · Reading the light");
    auto firstStart = Clock::now();
    series_ = measured ? *measured : readTheLight(asset, limit, false);
    times.firstDecode = firstDecodeSeconds_;
    times.measure = measureSeconds_;
    times.measured = int(series_.size());
    times.firstPass = since(firstStart);
    const GainPlan plan = makeGains(series_);

    // Second pass.
    const std::unique_ptr<MovieWriter> opened = opening.get();
    MovieWriter& writer = *opened;
    notes_ = writer.notes();
    writer.recordSource(sourceIdentity(src));
    VideoReader reader(asset, track,
                       ReaderOptions{.fast = false, .threads = decoderThreads(), .maxSeconds = maxSeconds});

    BoundedQueue<VideoFrame> decoded(queuedDecodedFrames);
    BoundedQueue<GradedFrame> graded(queuedGradedFrames);
    Failure failure;
    auto secondStart = Clock::now();

    // Both stage threads are joined below, before the first failure is
    // rethrown; as jthreads they could never be left unjoined.
    std::jthread decoder([&] {
        try {
            auto lap = Clock::now();
            while (!failure.stopped()) {
                std::optional<VideoFrame> frame = reader.next();
                times.decode += since(lap);
                if (!frame) break;
                if (!decoded.push(std::move(*frame))) break;
                lap = Clock::now();
            }
        } catch (...) {
            failure.set(std::current_exception(), decoded, graded);
        }
        decoded.finish();
    });

    std::jthread encoder([&] {
        try {
            while (std::optional<GradedFrame> g = graded.pop()) {
                auto lap = Clock::now();
                writer.appendVideo(std::move(g->frame), g->pts);
                times.encode += since(lap);
                ++times.frames;
                const double s = share(g->t, limit);
                progress(firstPassShare + (1 - firstPassShare) * s, fmt::sprintf("Step 2 of 2 · Correcting colours · %.0f %%", 100 * s));
            }
        } catch (...) {
            failure.set(std::current_exception(), decoded, graded);
        }
    });

    // The grade runs here, between the two.
    try {
        while (std::optional<VideoFrame> d = decoded.pop()) {
            if (cancelled_) throw cancelledError();
            auto lap = Clock::now();
            const double t = d->time();
            const int64_t pts = d->pts();
            const FrameGrade fg = plan(t);
            OutputFrame out = writer.newFrame();
            try {
                grade_.renderYuv(d->image(), out.image(), GradeParams{fg.gain, fg.levels}, cpus_.stripes());
            } catch (const std::invalid_argument& e) {
                throw Error(ErrorKind::media, -EINVAL,  // FFmpeg's AVERROR(EINVAL)
                            std::string(e.what()) + " in the movie written for " + src);
            }
            d.reset();  // the decoder may reuse the picture now
            times.grade += since(lap);
            if (!graded.push(GradedFrame{std::move(out), pts, t})) break;
        }
    } catch (...) {
        failure.set(std::current_exception(), decoded, graded);
    }
    graded.finish();
    decoder.join();
    encoder.join();
    times.secondPass = since(secondStart);
    failure.rethrow();
    if (cancelled_) throw cancelledError();

    // The writer's error comes first (finish throws it), then the reader's.
    auto finishStart = Clock::now();
    writer.finish(maxSeconds ? std::optional<int64_t>(track.pts(*maxSeconds)) : std::nullopt);
    times.finish = since(finishStart);
    if (reader.status() != VideoReader::Status::completed && !maxSeconds) {
        if (reader.status() == VideoReader::Status::failed && reader.error()) throw *reader.error();
        throw Error(ErrorKind::writingFailed);
    }
    // Every step may succeed on a track that shows no frame at all (an edit
    // list that cuts everything); a movie without pictures is no conversion.
    if (times.frames == 0) throw Error(ErrorKind::noFrames, 0, "The video of " + src + " holds no frame to convert");
    times.ended = std::chrono::duration<double>(Clock::now() - processStart).count();
    times.print(src, sizing_);

    if (own) {
        writer.commitReplacing(*own);
        progress(1.0, "Done");
        return *own;
    }
    // The name is taken afresh when the file is complete: a name that appeared
    // meanwhile is skipped, and nothing is ever overwritten.
    try {
        const std::string result = writer.commit([&] {
            if (outFile) return *outFile;
            if (skipDone)
                if (std::optional<std::string> done = existingColorOutput(src, outDir)) throw OutputTaken(*done);
            return colorOutputURL(src, outDir);
        });
        progress(1.0, "Done");
        return result;
    } catch (const Error& e) {
        // The commit finds the name taken only when the naming rule offers no
        // other name, which with outFile means that name is taken.
        if (outFile && e.kind() == ErrorKind::outputTaken) throw OutputTaken(*outFile);
        throw;
    }
}

}  // namespace kolvex
