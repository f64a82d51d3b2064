// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/model_private.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "job/pipeline_sizing.h"
#include "platform/asset.h"
#include "platform/memory_budget.h"

namespace kolvex {

// The default conversion: one ColourJob on its share of the CPUs and of
// the memory, reachable by cancel() while it runs.
Model::Converted Model::Private::convertWithJob(const std::string& src, Look look, Scene scene,
                                                const std::optional<std::string>& outDir, const Progress& progress) {
    const CpuBudget cpus(clipCpus);
    ColourJob job(src, look, scene, cpus);
    job.memory = clipMemory.load();
    const auto asked = std::chrono::steady_clock::now();
    job.measured = measuredAhead(src, look, scene);
    if (job.measured && qEnvironmentVariableIsSet("KOLVEX_STAGE_TIMES"))
        std::fprintf(stderr, "%s: measured ahead, waited %.3f s for it\n", src.c_str(),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    job.outDir = outDir;
    {
        std::lock_guard lock(jobMutex);
        if (const auto f = formats.find(src); f != formats.end()) job.format = f->second;
    }
    job.skipDone = skipExisting;
    job.overwrite = overwrite;
    job.progress = progress;
    {
        std::lock_guard lock(jobMutex);
        runningJobs.insert(&job);
        if (cancelled) job.cancel();
    }
    struct Forget {
        Private* d;
        ColourJob* job;
        ~Forget() {
            std::lock_guard lock(d->jobMutex);
            d->runningJobs.erase(job);
        }
    } forget{this, &job};
    std::string output = job.run();
    return {std::move(output), job.notes()};
}

void Model::Private::measureNextAhead() {
    if (!measureAhead || cancelled) return;
    ItemPtr candidate;
    for (qsizetype i = next; i < snapshot.size() && !candidate; ++i)
        if (snapshot[i]->waiting() && q->items_.contains(snapshot[i])) candidate = snapshot[i];
    if (ahead && (!candidate || !ahead->serves(*candidate))) dropAhead();
    if (!candidate || ahead) return;
    const std::string src = nativePath(candidate->url());
    auto work = std::make_shared<Ahead>(src, candidate->look(), candidate->scene(), clipCpus);
    {
        std::lock_guard lock(jobMutex);
        measuringJobs.insert(work);
    }
    QFuture<std::vector<Meas>> series = QtConcurrent::run(&aheadPool, [this, work] {
        // This pool's threads, and those they start (the decoder's, the
        // stripes'), yield to the conversions.
        static thread_local const bool lowered = setpriority(PRIO_PROCESS, pid_t(gettid()), 10) == 0;
        (void)lowered;
        struct Forget {
            Private* d;
            const std::shared_ptr<Ahead>& work;
            ~Forget() {
                std::lock_guard lock(d->jobMutex);
                d->measuringJobs.erase(work);
            }
        } forget{this, work};
        const AssetInfo asset = openAsset(work->job.src);
        if (asset.videoTracks.empty()) throw Error(ErrorKind::noVideo);
        const VideoTrack& track = asset.videoTracks.front();
        return work->job.readTheLight(asset, track.duration() > 0 ? track.duration() : asset.duration, false);
    });
    ahead = Measuring{candidate->id(), src, candidate->look(), candidate->scene(), work, series};
}

void Model::Private::dropAhead() {
    if (!ahead) return;
    ahead->work->job.cancel();
    ahead.reset();
}

// Hands the measurements made ahead for `item` to its conversion, which
// takes them (waiting for them when they are still being made) with measuredAhead.
void Model::Private::handAhead(const ItemPtr& item) {
    if (!ahead || !ahead->serves(*item)) return;
    std::lock_guard lock(jobMutex);
    handed.emplace(ahead->src, std::move(*ahead));
    ahead.reset();
}

std::optional<std::vector<Meas>> Model::Private::measuredAhead(const std::string& src, Look look, Scene scene) {
    std::optional<Measuring> m;
    {
        std::lock_guard lock(jobMutex);
        if (auto it = handed.find(src); it != handed.end()) {
            m = std::move(it->second);
            handed.erase(it);
        }
    }
    if (!m || m->look != look || m->scene != scene) return std::nullopt;
    try {
        // Waited for to its end first: result() alone can miss an exception
        // stored just as it looks, and then reads a result that is not there.
        m->series.waitForFinished();
        if (m->series.resultCount() == 0) return std::nullopt;
        return m->series.result();
    } catch (...) {
        return std::nullopt;  // measured afresh (a stopped run stops that too)
    }
}

void Model::Private::autostart() {
    if (!qEnvironmentVariableIsSet("KOLVEX_AUTOSTART") || q->running_) return;
    const auto& items = q->items_;
    if (std::all_of(items.begin(), items.end(), [](const ItemPtr& i) { return !i->analysing(); }))
        q->start();
}

// How many clips the run converts at once, each with its share of the
// CPUs and the memory: from the largest frame among the clips still to
// do (those whose analysis is still under way included), and never more
// than there are of them.
void Model::Private::shareOut() {
    int width = 0, height = 0, toDo = 0;
    for (const ItemPtr& item : snapshot) {
        if (item->done()) continue;
        ++toDo;
        const auto [w, h] = item->frameSize();
        if (int64_t(w) * h > int64_t(width) * height) width = w, height = h;
    }
    const int cpus = machineCpus > 0 ? machineCpus : availableCpus();
    const uint64_t memory = machineMemory > 0 ? machineMemory : memoryBudget();
    runClips = std::min(kolvex::clipsAtOnce(width, height, cpus, memory, clipsWanted), std::max(toDo, 1));
    clipCpus = clipShare(cpus, runClips);
    clipMemory = memory / uint64_t(runClips);
    conversionPool.setMaxThreadCount(runClips);
}

// The run goes through the snapshot in order, starting conversions while
// fewer than runClips are under way; each runs on the conversion pool and
// hands its outcome back to the main thread. An item taken off the list
// meanwhile is not converted. The run ends when none is left to start and
// none is under way.
void Model::Private::convertNext() {
    while (!cancelled && q->converting_.size() < runClips && next < snapshot.size()) {
        const ItemPtr item = snapshot[next++];
        if (!item->waiting() || !q->items_.contains(item)) continue;
        item->setFailed(false);
        convert(item);
    }
    if (q->converting_.isEmpty()) return endRun();
    measureNextAhead();
}

void Model::Private::convert(const ItemPtr& item) {
    const std::string src = nativePath(item->url());
    const Look look = item->look();
    const Scene scene = item->scene();
    std::optional<std::string> outDir;
    if (q->outputFolder_) outDir = nativePath(*q->outputFolder_);
    {
        std::lock_guard lock(jobMutex);
        formats[src] = item->format();
    }
    q->setConverting(item, true);
    handAhead(item);
    // Reports are posted in the order the job makes them; the outcome is
    // posted after the last of them, so all are applied before it.
    Progress report = [item](double fraction, const std::string& text) {
        Item* target = item.get();
        QMetaObject::invokeMethod(
            target,
            [target, fraction, status = QString::fromStdString(text)] {
                target->setProgress(fraction);
                target->setStatus(status);
            },
            Qt::QueuedConnection);
    };
    (void)QtConcurrent::run(&conversionPool, [this, item, src, look, scene, outDir, report,
                                              convert = converter] {
        std::optional<QString> output;
        QStringList notes;
        QString error;
        bool taken = false;
        try {
            const Converted made = convert(src, look, scene, outDir, report);
            output = pathText(made.output);
            for (const std::string& note : made.notes) notes << pathText(note);
        } catch (const OutputTaken& e) {
            taken = true;
            output = pathText(e.output);
        } catch (...) {
            error = describe(std::current_exception());
        }
        QMetaObject::invokeMethod(
            q, [this, item, output, notes, error, taken] { finish(item, output, notes, error, taken); },
            Qt::QueuedConnection);
    });
}

void Model::Private::finish(const ItemPtr& item, const std::optional<QString>& output, const QStringList& notes,
                            const QString& error, bool taken) {
    q->setConverting(item, false);
    if (taken) {
        item->setSkipped(true);
        item->setResult(output);
        item->setStatus(QStringLiteral("Skipped: written meanwhile by another run"));
        item->setProgress(1.0);
    } else if (output) {
        item->setNotes(notes);
        item->setResult(output);
        item->setStatus(QStringLiteral("Done"));
        item->setProgress(1.0);
    } else if (isCancelled()) {
        // Stopped by the user: waiting again, as if never begun.
        item->setProgress(0.0);
        item->setStatus(QStringLiteral("Stopped"));
    } else {
        item->setFailed(true);
        item->setStatus(QStringLiteral("Could not do this one: ") + error);
    }
    convertNext();
}

bool Model::Private::isCancelled() {
    std::lock_guard lock(jobMutex);
    return cancelled;
}

void Model::Private::endRun() {
    dropAhead();
    {
        std::lock_guard lock(jobMutex);
        handed.clear();
    }
    snapshot.clear();
    q->setRunning(false);
    const auto& items = q->items_;
    q->setJustFinished(int(std::count_if(items.begin(), items.end(), [](const ItemPtr& i) { return i->done(); })));
    // A run the user stopped has not completed.
    if (!cancelled) emit q->runCompleted();
    emit q->runFinished();
}

bool Model::canStart() const {
    return !running_ && std::any_of(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->waiting(); });
}

void Model::start() {
    setRunning(true);
    setJustFinished(0);
    {
        std::lock_guard lock(d_->jobMutex);
        d_->cancelled = false;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            d_->snapshot = items_;
            d_->next = 0;
            d_->shareOut();
            d_->convertNext();
        },
        Qt::QueuedConnection);
}

void Model::cancel() {
    if (!running_) return;
    std::lock_guard lock(d_->jobMutex);
    d_->cancelled = true;
    for (ColourJob* job : d_->runningJobs) job->cancel();
    for (const auto& work : d_->measuringJobs) work->job.cancel();
}

void Model::setConverter(Converter converter) {
    d_->converter = std::move(converter);
    d_->measureAhead = false;  // a replaced conversion makes no use of measurements
}

void Model::setClipsAtOnce(int n) { d_->clipsWanted = std::max(0, n); }

int Model::clipsAtOnce() const { return d_->runClips; }

void Model::setMachine(int cpus, uint64_t memoryBytes) {
    d_->machineCpus = cpus;
    d_->machineMemory = memoryBytes;
}

void Model::setSkipExisting(bool on) { d_->skipExisting = on; }

void Model::setOverwrite(bool on) { d_->overwrite = on; }

void Model::setRunning(bool v) {
    emit changed();
    running_ = v;
    if (!v) d_->nextLight();  // the previews' first passes waited for the run
}

void Model::setJustFinished(int v) {
    emit changed();
    justFinished_ = v;
}

void Model::setConverting(const ItemPtr& item, bool on) {
    emit changed();
    converting_.removeAll(item);
    if (on) converting_.append(item);
    static const ItemPtr none;
    current_ = converting_.isEmpty() ? none : converting_.last();
}

}  // namespace kolvex
