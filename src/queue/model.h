// SPDX-License-Identifier: GPL-3.0-or-later
// The queue: the ordered list of queued videos, the processing run over it and
// the count of finished videos. Used by the window and the command-line program
// alike; everything here runs on the main (event loop) thread.
#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/scene.h"
#include "colour/look.h"
#include "queue/item.h"

namespace kolvex {

class Model : public QObject {
    Q_OBJECT
public:
    // What one conversion made: the output's path, and what the movie left
    // out of the source and why (one sentence each).
    struct Converted {
        Converted(std::string output, std::vector<std::string> notes = {})
            : output(std::move(output)), notes(std::move(notes)) {}
        std::string output;
        std::vector<std::string> notes;
    };
    // One conversion, run off the main thread: returns what it made or throws
    // kolvex::Error. `outDir` is the folder for the new file (none: next to the
    // source). The default runs a ColourJob. Tests replace it to force faults.
    using Progress = std::function<void(double, const std::string&)>;
    using Converter = std::function<Converted(const std::string& src, Look look, Scene scene,
                                              const std::optional<std::string>& outDir,
                                              const Progress& progress)>;

    // What one call of add did with the files it was given.
    struct Added {
        int queued = 0;
        int notVideo = 0;    // not one of the accepted extensions
        int corrected = 0;   // a "_color" file: this program's own output
        int duplicates = 0;  // already in the list
        int skipped() const { return notVideo + corrected + duplicates; }
        // Left out of folders beside the counts above: the cameras' proxies
        // and thumbnails, and a folder past the search depth that holds videos.
        int companions = 0;
        std::optional<QString> deeper;
    };

    explicit Model(QObject* parent = nullptr);
    ~Model() override;

    static const QStringList videoExt;  // "mp4", "mov", "m4v", and AVCHD's "mts", "m2ts"

    const QList<ItemPtr>& items() const { return items_; }
    bool running() const { return running_; }
    int justFinished() const { return justFinished_; }
    bool canStart() const;
    // The items being converted now, in the order they began; current() is
    // the last of them (null when none).
    const QList<ItemPtr>& converting() const { return converting_; }
    const ItemPtr& current() const { return current_; }

    // The videos among files or folders (folders searched into their
    // subfolders, see searchFolder), in order and once each; other types, our
    // own "_color" outputs, proxies and thumbnails are left out. With `added`,
    // what was left out is counted there.
    static QStringList videoFiles(const QStringList& paths, Added* added = nullptr);
    // Files or folders (as videoFiles); skips other types, our own "_color"
    // outputs and duplicates, and counts them (a folder's files of other types
    // only among its own entries); starts one analysis per new item.
    Added add(const QStringList& paths);
    void remove(const ItemPtr& item);
    void clearFinished();
    // The processing run: converts every waiting item, in the list's order,
    // up to clipsAtOnce() at a time.
    void start();
    // Stops every conversion under way (each unfinished file is removed; each
    // item is waiting again, with the status "Stopped") and ends the run.
    void cancel();

    // How many clips a run converts at once: n, or with 0 as many as the CPUs,
    // the clips' frame sizes and the memory budget allow (clipsAtOnce in
    // job/pipeline_sizing.h), each conversion with its share of the CPUs and
    // the memory. 1 (the default): one after another. Read when a run starts.
    void setClipsAtOnce(int n);
    // The number the run under way (or the last) chose.
    int clipsAtOnce() const;
    // The CPUs and memory a run shares out (0: availableCpus(), memoryBudget()).
    void setMachine(int cpus, uint64_t memoryBytes);

    // The folder the new files are written to; none (the default) writes each
    // next to its original. Read when each conversion begins.
    const std::optional<QString>& outputFolder() const { return outputFolder_; }
    void setOutputFolder(const std::optional<QString>& folder);
    // The movie made from this source already in that folder (or beside it),
    // by the movie's record of its source; none when there is none.
    std::optional<QString> existingOutput(const QString& src) const;

    // What the new files are made as (HEVC by default): the choice is given to
    // every item that is not done yet, and each conversion uses its item's.
    OutputFormat outputFormat() const { return outputFormat_; }
    void setOutputFormat(OutputFormat format);

    void setConverter(Converter converter);
    // Whether the analysis of items added from now on guesses their scene (on by
    // default). Off, for a caller that fixes the scene itself: only the clip info
    // is read, and the guess is the neutral SceneGuess{} (everyday, 0).
    void setSceneGuessing(bool on);
    // Whether the default conversion leaves a source whose movie is already
    // there alone (off by default: always a new movie, under the next free
    // name). On, for workers that may race on one source: a conversion that
    // finds a movie of the same source there when it is complete (another run
    // finished first) leaves its own movie away and ends the item skipped; a
    // movie of another source with the same name only moves the name on.
    void setSkipExisting(bool on);
    // Whether the default conversion replaces an existing <base>_color.mov
    // (in one step, once the new one is complete) instead of taking the next
    // free name (off by default).
    void setOverwrite(bool on);
    // Whether the analysis of items added from now on also reads the keyframes
    // of their before/after preview (off by default: the window, which shows
    // them, turns it on). Once an item is analysed its preview is made, and
    // made again at each change of its look or scene.
    void setPreviews(bool on);
    // The item's pictures fitted inside fitWidth × fitHeight (its middle
    // keyframe decoded afresh at that size), from the conversion's first pass
    // (read now when the item has none for its look and scene), made in the
    // background on the global pool; nullopt when the clip gives no picture.
    static QFuture<std::optional<PreviewPictures>> preview(const ItemPtr& item, int fitWidth, int fitHeight);

signals:
    // Will-change of a published field of the model, and every item change
    // forwarded on a later turn of the event loop.
    void changed();
    // The processing run has ended (after running is false and justFinished
    // set); runCompleted first when it was not stopped, for the completion sound.
    void runCompleted();
    void runFinished();
    // The analysis of one item has stored its results.
    void analysed(const kolvex::ItemPtr& item);

private:
    void setRunning(bool v);
    void setJustFinished(int v);
    void setConverting(const ItemPtr& item, bool on);
    void follow(const ItemPtr& item);

    struct Private;
    QList<ItemPtr> items_;
    bool running_ = false;
    int justFinished_ = 0;
    QList<ItemPtr> converting_;
    ItemPtr current_;
    std::optional<QString> outputFolder_;
    OutputFormat outputFormat_ = OutputFormat::hevc;
    std::unique_ptr<Private> d_;
};

}  // namespace kolvex
