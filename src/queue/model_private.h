// SPDX-License-Identifier: GPL-3.0-or-later
// The model's inner state and work, shared by its parts: the listing
// (model.cpp), the analysis of each clip (model_analysis.cpp), the
// throttled making of previews (model_preview.cpp) and the run
// (model_run.cpp). Only for those files.
#pragma once

#include "queue/model.h"

#include <QFuture>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtConcurrent/qtconcurrenttask.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "job/colour_job.h"
#include "platform/cpu_budget.h"
#include "platform/error.h"
#include "queue/path_text.h"

namespace kolvex {

struct Model::Private {
    explicit Private(Model* model);

    // The default conversion: one ColourJob on its share of the CPUs and of
    // the memory, reachable by cancel() while it runs.
    Converted convertWithJob(const std::string& src, Look look, Scene scene, const std::optional<std::string>& outDir,
                             const Progress& progress);

    // Measuring ahead: while clips are written, the first pass of the next
    // waiting one runs beside them on the conversions' share of the CPUs, at
    // a lower priority, so that its second pass can start at once. One clip at
    // a time; its measurements serve its conversion if it begins with the same
    // look and scene, else they are dropped. Only for the default conversion.
    struct Ahead {
        Ahead(const std::string& src, Look look, Scene scene, int cpus) : cpus(cpus), job(src, look, scene, this->cpus) {}
        CpuBudget cpus;
        ColourJob job;
    };
    struct Measuring {
        QUuid id;
        std::string src;
        Look look;
        Scene scene;
        std::shared_ptr<Ahead> work;
        QFuture<std::vector<Meas>> series;
        // Whether these measurements are the first pass of `item` as it stands.
        bool serves(const Item& item) const { return id == item.id() && look == item.look() && scene == item.scene(); }
    };

    void measureNextAhead();

    void dropAhead();

    // Hands the measurements made ahead for `item` to its conversion, which
    // takes them (waiting for them when they are still being made) with measuredAhead.
    void handAhead(const ItemPtr& item);

    std::optional<std::vector<Meas>> measuredAhead(const std::string& src, Look look, Scene scene);

    void analyse(const ItemPtr& item);

    void analysisFailed(const ItemPtr& item, std::exception_ptr error);

    // The preview's keyframes are read once no clip is being analysed any more,
    // on the analysis pool, at most two clips at a time, so that they never
    // hold up an analysis nor add to what a large drop holds open; a clip
    // without picture keeps its placeholder.
    void readPreview(const ItemPtr& item, const std::string& path);

    void nextPreviews();

    // Makes the item's pictures when they are missing, were made for another
    // look or scene, or are provisional while the first pass for them is
    // there. Only once the analysis is over: before that the look and scene
    // are not known, and no picture is better than a wrong one. They are made
    // on the pool, a few milliseconds without decoding, so that the main
    // thread stays free; one item's at a time, and made again if the look or
    // scene changed meanwhile. The first pass for the shown look and scene is
    // then read in the background, and the pictures made again from it.
    void refreshPreview(const ItemPtr& item);

    // Queues the reading of the first pass for the item's look and scene:
    // one clip at a time, after the analyses and keyframes and outside runs,
    // a look the user just picked before the clips still waiting for their first.
    void readLight(const ItemPtr& item);

    void nextLight();

    void autostart();

    // How many clips the run converts at once, each with its share of the
    // CPUs and the memory: from the largest frame among the clips still to
    // do (those whose analysis is still under way included), and never more
    // than there are of them.
    void shareOut();

    // The run goes through the snapshot in order, starting conversions while
    // fewer than runClips are under way; each runs on the conversion pool and
    // hands its outcome back to the main thread. An item taken off the list
    // meanwhile is not converted. The run ends when none is left to start and
    // none is under way.
    void convertNext();

    void convert(const ItemPtr& item);

    void finish(const ItemPtr& item, const std::optional<QString>& output, const QStringList& notes, const QString& error,
                bool taken);

    bool isCancelled();

    void endRun();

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

    // The text of a failure, for the item's status.
    static QString describe(std::exception_ptr error);
};

}  // namespace kolvex
