// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/model.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/cpu_budget.h"
#include "job/colour_job.h"
#include "job/pipeline_sizing.h"
#include "platform/asset.h"
#include "platform/memory_budget.h"
#include "platform/error.h"
#include "queue/folder_search.h"
#include "queue/path_text.h"

namespace kolvex {

const QStringList Model::videoExt = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                     QStringLiteral("mts"), QStringLiteral("m2ts")};

namespace {

bool isFolder(const QString& path) {
    struct stat st;
    return ::stat(nativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

enum class Candidate { video, notVideo, corrected };

Candidate classify(const QFileInfo& file) {
    if (!Model::videoExt.contains(file.suffix().toLower())) return Candidate::notVideo;
    if (isColorOutputStem(nativePath(file.completeBaseName()))) return Candidate::corrected;
    return Candidate::video;
}

// The text of a failure: a job's or the platform's description, or what the
// exception says.
// The first video track's stored frame size (0 × 0 when there is none). The
// clip info's reading has just opened the file: openAsset answers from what it kept.
std::pair<int, int> frameSize(const std::string& path) {
    try {
        const AssetInfo asset = openAsset(path);
        if (!asset.videoTracks.empty())
            return {asset.videoTracks.front().naturalWidth, asset.videoTracks.front().naturalHeight};
    } catch (...) {
        // not a movie that opens: the size is not known
    }
    return {0, 0};
}

QString describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return QString::fromStdString(e.description());
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

}  // namespace

struct Model::Private {
    explicit Private(Model* model) : q(model) {
        analysisPool.setMaxThreadCount(availableCpus());
        aheadPool.setMaxThreadCount(1);
        converter = [this](const std::string& src, Look look, Scene scene, const std::optional<std::string>& outDir,
                           const Progress& progress) { return convertWithJob(src, look, scene, outDir, progress); };
    }

    // The default conversion: one ColourJob on its share of the CPUs and of
    // the memory, reachable by cancel() while it runs.
    std::string convertWithJob(const std::string& src, Look look, Scene scene, const std::optional<std::string>& outDir,
                               const Progress& progress) {
        const CpuBudget cpus(clipCpus);
        ColourJob job(src, look, scene, cpus);
        job.memory = clipMemory.load();
        job.measured = measuredAhead(src, look);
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
        return job.run();
    }

    // Measuring ahead: while clips are written, the first pass of the next
    // waiting one runs beside them on the conversions' share of the CPUs, at
    // a lower priority, so that its second pass can start at once. One clip at
    // a time; its measurements serve its conversion if it begins with the same
    // look, else they are dropped. Only for the default conversion.
    struct Ahead {
        explicit Ahead(const std::string& src, Look look, int cpus) : cpus(cpus), job(src, look, Scene::everyday, this->cpus) {}
        CpuBudget cpus;
        ColourJob job;
    };
    struct Measuring {
        QUuid id;
        std::string src;
        Look look;
        std::shared_ptr<Ahead> work;
        QFuture<std::vector<ColourJob::Meas>> series;
    };

    void measureNextAhead() {
        if (!measureAhead || cancelled) return;
        ItemPtr candidate;
        for (qsizetype i = next; i < snapshot.size() && !candidate; ++i)
            if (snapshot[i]->waiting() && q->items_.contains(snapshot[i])) candidate = snapshot[i];
        if (ahead && (!candidate || ahead->id != candidate->id() || ahead->look != candidate->look())) dropAhead();
        if (!candidate || ahead) return;
        const std::string src = nativePath(candidate->url());
        auto work = std::make_shared<Ahead>(src, candidate->look(), clipCpus);
        {
            std::lock_guard lock(jobMutex);
            measuringJobs.insert(work);
        }
        QFuture<std::vector<ColourJob::Meas>> series = QtConcurrent::run(&aheadPool, [this, work] {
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
        ahead = Measuring{candidate->id(), src, candidate->look(), work, series};
    }

    void dropAhead() {
        if (!ahead) return;
        ahead->work->job.cancel();
        ahead.reset();
    }

    // Hands the measurements made ahead for `item` to its conversion, which
    // takes them (waiting for them when they are still being made) with measuredAhead.
    void handAhead(const ItemPtr& item) {
        if (!ahead || ahead->id != item->id() || ahead->look != item->look()) return;
        std::lock_guard lock(jobMutex);
        handed.emplace(ahead->src, std::move(*ahead));
        ahead.reset();
    }

    std::optional<std::vector<ColourJob::Meas>> measuredAhead(const std::string& src, Look look) {
        std::optional<Measuring> m;
        {
            std::lock_guard lock(jobMutex);
            if (auto it = handed.find(src); it != handed.end()) {
                m = std::move(it->second);
                handed.erase(it);
            }
        }
        if (!m || m->look != look) return std::nullopt;
        try {
            return m->series.result();
        } catch (...) {
            return std::nullopt;  // measured afresh (a stopped run stops that too)
        }
    }

    void analyse(const ItemPtr& item) {
        const std::string path = nativePath(item->url());
        const bool guess = guessScenes;
        const bool preview = previews;
        // The scene guess runs beside the clip info (it needs none of it), so
        // the clip waits for the longer of the two; the item takes the info
        // first. A scene fixed by the caller needs no look at the frames.
        QFuture<SceneGuess> guessed = guess ? QtConcurrent::run(&analysisPool, [path] { return guessScene(path); })
                                            : QtFuture::makeReadyFuture(SceneGuess{});
        QtConcurrent::run(&analysisPool, [path] { return std::pair(readClipInfo(path), frameSize(path)); })
            .then(q, [item](const std::pair<ClipInfo, std::pair<int, int>>& found) {
                item->setInfo(found.first);
                item->setFrameSize(found.second);
                item->setLook(found.first.detected);
            })
            // Waiting for the guess runs it here if the pool has not started it yet.
            .then(&analysisPool, [guessed]() mutable { return guessed.result(); })
            .then(q, [this, item, path, preview](const SceneGuess& guess) {
                item->setGuess(guess);
                item->setScene(guess.scene);
                if (preview) readPreview(item, path);
                emit q->analysed(item);
                autostart();
            })
            // An exception anywhere above (the analysers', or a receiver's of
            // `analysed`) would end in the future unseen: it fails the item.
            .onFailed(q, [this, item] { analysisFailed(item, std::current_exception()); });
    }

    void analysisFailed(const ItemPtr& item, std::exception_ptr error) {
        const QString why = describe(error);
        const bool pending = item->analysing();
        if (pending) item->setGuess(SceneGuess{});
        item->setFailed(true);
        item->setStatus(QStringLiteral("Could not do this one: ") + why);
        if (!pending) return;  // `analysed` was sent already
        nextPreviews();  // they waited for this analysis
        emit q->analysed(item);
        autostart();
    }

    // The preview's keyframes are read once no clip is being analysed any more,
    // on the analysis pool, at most two clips at a time, so that they never
    // hold up an analysis nor add to what a large drop holds open; a clip
    // without picture keeps its placeholder.
    void readPreview(const ItemPtr& item, const std::string& path) {
        waitingPreviews.emplace_back(item, path);
        nextPreviews();
    }

    void nextPreviews() {
        // Not while a clip is still being analysed: its analysis comes first.
        const auto& items = q->items_;
        if (std::any_of(items.begin(), items.end(), [](const ItemPtr& i) { return i->analysing(); })) return;
        // Taken off the list before starting: the continuation may run at
        // once, inside then(), and start the next ones itself.
        while (readingPreviews < 2 && !waitingPreviews.empty()) {
            auto [item, path] = std::move(waitingPreviews.front());
            waitingPreviews.pop_front();
            if (!items.contains(item)) continue;  // removed meanwhile
            ++readingPreviews;
            QtConcurrent::task([path = path]() -> std::shared_ptr<const ClipPreview> {
                try {
                    return std::make_shared<const ClipPreview>(path);
                } catch (...) {
                    return nullptr;
                }
            })
                .onThreadPool(analysisPool)
                .withPriority(-1)
                .spawn()
                .then(q, [this, item = item](const std::shared_ptr<const ClipPreview>& frames) {
                    --readingPreviews;
                    item->setPreviewFrames(frames);
                    refreshPreview(item);
                    nextPreviews();
                });
        }
        nextLight();
    }

    // Makes the item's pictures when they are missing, were made for another
    // look or scene, or are provisional while the first pass for them is
    // there. Only once the analysis is over: before that the look and scene
    // are not known, and no picture is better than a wrong one. They are made
    // on the pool, a few milliseconds without decoding, so that the main
    // thread stays free; one item's at a time, and made again if the look or
    // scene changed meanwhile. The first pass for the shown look and scene is
    // then read in the background, and the pictures made again from it.
    void refreshPreview(const ItemPtr& item) {
        if (!item->previewFrames() || !item->guess() || grading.contains(item.get())) return;
        std::shared_ptr<const ClipLight> light = item->previewLight(item->look(), item->scene());
        const std::optional<PreviewPictures>& shown = item->preview();
        if (shown && shown->look == item->look() && shown->scene == item->scene() && (!shown->provisional || !light)) {
            if (shown->provisional) readLight(item);
            return;
        }
        grading.insert(item.get());
        QtConcurrent::task([frames = item->previewFrames(), look = item->look(), scene = item->scene(),
                            light]() -> std::optional<PreviewPictures> {
            try {
                return frames->pictures(look, scene, light.get());
            } catch (...) {
                return std::nullopt;  // out of memory for the pictures: the row keeps what it shows
            }
        })
            .onThreadPool(analysisPool)
            .withPriority(1)
            .spawn()
            .then(q, [this, item](const std::optional<PreviewPictures>& pictures) {
                grading.remove(item.get());
                if (pictures && pictures->look == item->look() && pictures->scene == item->scene())
                    item->setPreview(pictures);
                if (pictures) refreshPreview(item);
            });
    }

    // Queues the reading of the first pass for the item's look and scene:
    // one clip at a time, after the analyses and keyframes and outside runs,
    // a look the user just picked before the clips still waiting for their first.
    void readLight(const ItemPtr& item) {
        if (unreadable.contains(item->id()) || waitingLight.contains(item)) return;
        if (item->preview()) waitingLight.prepend(item);
        else waitingLight.append(item);
        nextLight();
    }

    void nextLight() {
        // Not during a run either: the conversion has the CPUs; the rows keep their provisional pictures meanwhile.
        const auto& items = q->items_;
        if (q->running_ || std::any_of(items.begin(), items.end(), [](const ItemPtr& i) { return i->analysing(); }))
            return;
        while (!readingLight && !waitingLight.isEmpty()) {
            const ItemPtr item = waitingLight.takeFirst();
            if (!items.contains(item) || item->previewLight(item->look(), item->scene())) continue;
            readingLight = true;
            QtConcurrent::task([frames = item->previewFrames(), look = item->look(),
                                scene = item->scene()]() -> std::shared_ptr<const ClipLight> {
                try {
                    return std::make_shared<const ClipLight>(frames->readTheLight(look, scene));
                } catch (...) {
                    return nullptr;
                }
            })
                .onThreadPool(analysisPool)
                .withPriority(-1)
                .spawn()
                .then(q, [this, item](const std::shared_ptr<const ClipLight>& light) {
                    readingLight = false;
                    if (light) item->addPreviewLight(light);
                    else unreadable.insert(item->id());  // the provisional pictures stay
                    refreshPreview(item);
                    nextLight();
                });
        }
    }

    void autostart() {
        if (!qEnvironmentVariableIsSet("KOLVEX_AUTOSTART") || q->running_) return;
        const auto& items = q->items_;
        if (std::all_of(items.begin(), items.end(), [](const ItemPtr& i) { return i->guess().has_value(); }))
            q->start();
    }

    // How many clips the run converts at once, each with its share of the
    // CPUs and the memory: from the largest frame among the clips still to
    // do (those whose analysis is still under way included), and never more
    // than there are of them.
    void shareOut() {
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
    void convertNext() {
        while (!cancelled && q->converting_.size() < runClips && next < snapshot.size()) {
            const ItemPtr item = snapshot[next++];
            if (!item->waiting() || !q->items_.contains(item)) continue;
            item->setFailed(false);
            convert(item);
        }
        if (q->converting_.isEmpty()) return endRun();
        measureNextAhead();
    }

    void convert(const ItemPtr& item) {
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
            QString error;
            bool taken = false;
            try {
                output = pathText(convert(src, look, scene, outDir, report));
            } catch (const OutputTaken& e) {
                taken = true;
                output = pathText(e.output);
            } catch (...) {
                error = describe(std::current_exception());
            }
            QMetaObject::invokeMethod(
                q, [this, item, output, error, taken] { finish(item, output, error, taken); }, Qt::QueuedConnection);
        });
    }

    void finish(const ItemPtr& item, const std::optional<QString>& output, const QString& error, bool taken) {
        q->setConverting(item, false);
        if (taken) {
            item->setSkipped(true);
            item->setResult(output);
            item->setStatus(QStringLiteral("Skipped: written meanwhile by another run"));
            item->setProgress(1.0);
        } else if (output) {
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

    bool isCancelled() {
        std::lock_guard lock(jobMutex);
        return cancelled;
    }

    void endRun() {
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

    Model* const q;
    QThreadPool analysisPool;    // bounded: many files at once queue here
    bool guessScenes = true;
    std::atomic<bool> skipExisting = false;  // read by the conversion thread
    std::atomic<bool> overwrite = false;     // read by the conversion thread
    std::map<std::string, OutputFormat> formats;  // of each conversion under way, by source
    bool previews = false;
    std::deque<std::pair<ItemPtr, std::string>> waitingPreviews;  // clips whose keyframes are to be read
    int readingPreviews = 0;
    QSet<const Item*> grading;  // items whose pictures are being made
    QList<ItemPtr> waitingLight;  // items whose first pass for the preview is to be read
    bool readingLight = false;
    QSet<QUuid> unreadable;  // items whose first pass could not be read
    QThreadPool conversionPool;  // runClips conversions at a time
    std::map<QUuid, QMetaObject::Connection> watch;
    Converter converter;

    QList<ItemPtr> snapshot;
    qsizetype next = 0;
    int clipsWanted = 1;          // the setting: 0 chooses from the machine and the clips
    int machineCpus = 0;          // what a run shares out (0: the process's)
    uint64_t machineMemory = 0;
    int runClips = 1;             // of the run under way
    std::atomic<int> clipCpus = 1;          // each conversion's share, read by the conversion threads
    std::atomic<uint64_t> clipMemory = 0;
    std::mutex jobMutex;  // guards runningJobs, measuringJobs, handed, formats and cancelled against the conversion threads
    std::set<ColourJob*> runningJobs;
    std::set<std::shared_ptr<Ahead>> measuringJobs;  // measuring ahead now
    std::map<std::string, Measuring> handed;         // measured ahead, for the conversion of that source
    bool cancelled = false;
    bool measureAhead = true;     // the default conversion: measures the next clip ahead
    std::optional<Measuring> ahead;  // the clip measured ahead, not yet handed over
    QThreadPool aheadPool;        // one thread, at a lower priority
};

Model::Model(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(this)) {}

Model::~Model() {
    // Stop the conversion and wait for it, so nothing posts to a dead model;
    // analyses not yet begun are dropped, running ones are waited for.
    cancel();
    d_->dropAhead();
    d_->conversionPool.waitForDone();
    d_->aheadPool.waitForDone();
    d_->analysisPool.clear();
    d_->analysisPool.waitForDone();
    for (auto& [id, connection] : d_->watch) disconnect(connection);
}

bool Model::canStart() const {
    return !running_ && std::any_of(items_.begin(), items_.end(), [](const ItemPtr& i) { return i->waiting(); });
}

namespace {

// The videos among files or folders, in order and once each. With `counts`,
// what was left out is counted there: a folder's own entries of other types,
// and the proxies and thumbnails of its whole tree.
QStringList collectVideos(const QStringList& paths, Model::Added* counts) {
    Model::Added ignored;
    Model::Added& added = counts ? *counts : ignored;
    QStringList videos;
    QSet<QString> seen;
    for (const QString& path : paths) {
        QStringList candidates{path};
        if (isFolder(path)) {
            FolderSearch found = searchFolder(path);
            candidates = std::move(found.files);
            added.companions += found.companions;
            if (found.deeper && !added.deeper) added.deeper = found.deeper;
        }
        for (const QString& candidate : candidates) {
            const QFileInfo file(candidate);
            switch (classify(file)) {
            case Candidate::notVideo:
                ++added.notVideo;
                continue;
            case Candidate::corrected:
                ++added.corrected;
                continue;
            case Candidate::video:
                break;
            }
            if (seen.contains(candidate)) {
                ++added.duplicates;
                continue;
            }
            seen.insert(candidate);
            videos.append(candidate);
        }
    }
    return videos;
}

}  // namespace

QStringList Model::videoFiles(const QStringList& paths, Added* added) { return collectVideos(paths, added); }

Model::Added Model::add(const QStringList& paths) {
    Added added;
    for (const QString& video : collectVideos(paths, &added)) {
        if (std::any_of(items_.begin(), items_.end(), [&](const ItemPtr& i) { return i->url() == video; })) {
            ++added.duplicates;
            continue;
        }
        auto item = std::make_shared<Item>(video);
        item->setFormat(outputFormat_);
        emit changed();
        items_.append(item);
        follow(item);
        d_->analyse(item);
        ++added.queued;
    }
    return added;
}

void Model::remove(const ItemPtr& item) {
    const QUuid id = item->id();
    emit changed();
    items_.removeIf([&](const ItemPtr& i) { return i->id() == id; });
    if (auto it = d_->watch.find(id); it != d_->watch.end()) {
        disconnect(it->second);
        d_->watch.erase(it);
    }
}

void Model::clearFinished() {
    emit changed();
    items_.removeIf([](const ItemPtr& i) { return i->done(); });
    setJustFinished(0);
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

void Model::setOutputFolder(const std::optional<QString>& folder) {
    emit changed();
    outputFolder_ = folder;
}

std::optional<QString> Model::existingOutput(const QString& src) const {
    const std::optional<std::string> folder =
        outputFolder_ ? std::optional(nativePath(*outputFolder_)) : std::nullopt;
    const std::optional<std::string> output = existingColorOutput(nativePath(src), folder);
    return output ? std::optional(pathText(*output)) : std::nullopt;
}

void Model::setOutputFormat(OutputFormat format) {
    emit changed();
    outputFormat_ = format;
    for (const ItemPtr& item : items_)
        if (!item->done() && !converting_.contains(item)) item->setFormat(format);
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

void Model::setSceneGuessing(bool on) { d_->guessScenes = on; }

void Model::setSkipExisting(bool on) { d_->skipExisting = on; }

void Model::setOverwrite(bool on) { d_->overwrite = on; }

void Model::setPreviews(bool on) { d_->previews = on; }

QFuture<std::optional<PreviewPictures>> Model::preview(const ItemPtr& item, int fitWidth, int fitHeight) {
    return QtConcurrent::task([frames = item->previewFrames(), path = nativePath(item->url()), look = item->look(),
                               scene = item->scene(), light = item->previewLight(item->look(), item->scene()),
                               fitWidth, fitHeight]() -> std::optional<PreviewPictures> {
               try {
                   const auto clip = frames ? frames : std::make_shared<const ClipPreview>(path);
                   // Exact whenever it can be: the first pass is read here when the item has none yet.
                   std::optional<ClipLight> read;
                   if (!light) try {
                           read = clip->readTheLight(look, scene);
                       } catch (const Error&) {
                       }
                   return clip->pictures(look, scene, fitWidth, fitHeight, light ? light.get() : read ? &*read : nullptr);
               } catch (...) {
                   return std::nullopt;
               }
           })
        .spawn();
}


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

// Item changes reach the model's observers on a later turn of the event loop,
// once the new value is stored; the item's preview follows its look and scene
// there. The connection has the model as its context, so it never outlives the model.
void Model::follow(const ItemPtr& item) {
    d_->watch[item->id()] =
        connect(
            item.get(), &Item::changed, this,
            [this, weak = std::weak_ptr<Item>(item)] {
                if (const ItemPtr i = weak.lock()) d_->refreshPreview(i);
                emit changed();
            },
            Qt::QueuedConnection);
}

}  // namespace kolvex
