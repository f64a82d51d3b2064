// The queue: the ordered list of queued videos, the processing run over it and
// the count of finished videos. Used by the window and the command-line program
// alike; everything here runs on the main (event loop) thread.
#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "analysis/scene.h"
#include "colour/look.h"
#include "queue/item.h"

namespace kolvex {

class Model : public QObject {
    Q_OBJECT
public:
    // One conversion, run off the main thread: returns the output path or throws
    // kolvex::Error. The default runs a ColourJob. Tests replace it to force faults.
    using Progress = std::function<void(double, const std::string&)>;
    using Converter = std::function<std::string(const std::string& src, Look look, Scene scene,
                                                const Progress& progress)>;

    explicit Model(QObject* parent = nullptr);
    ~Model() override;

    static const QStringList videoExt;  // "mp4", "mov", "m4v"

    const QList<ItemPtr>& items() const { return items_; }
    bool running() const { return running_; }
    int justFinished() const { return justFinished_; }
    bool canStart() const;

    // The videos among files or folders (folders one level deep), in order and
    // once each; other types and our own "_color" outputs are left out.
    static QStringList videoFiles(const QStringList& paths);
    // Queues videoFiles(paths) not yet queued; starts one analysis per new item.
    void add(const QStringList& paths);
    void remove(const ItemPtr& item);
    void clearFinished();
    // The processing run: converts every waiting item, one at a time.
    void start();
    // Stops the conversion under way (its temporary file is removed) and ends the run.
    void cancel();

    // Where the default conversion writes: this folder, or (nullopt, the
    // default) each source's own folder.
    void setOutputFolder(const std::optional<QString>& folder);
    // <base>_color.mov of a source in that folder, whether or not it exists.
    QString plainOutput(const QString& src) const;

    void setConverter(Converter converter);
    // Whether the analysis of items added from now on guesses their scene (on by
    // default). Off, for a caller that fixes the scene itself: only the clip info
    // is read, and the guess is the neutral SceneGuess{} (everyday, 0).
    void setSceneGuessing(bool on);
    // What the end of every run plays; the default is the desktop's "complete"
    // sound, or nothing without a sound system. Tests replace it to observe it.
    void setCompletionSound(std::function<void()> sound);

signals:
    // Will-change of a published field of the model, and every item change
    // forwarded on a later turn of the event loop.
    void changed();
    // The processing run has ended (after running is false and justFinished set).
    void runFinished();
    // The analysis of one item has stored its results.
    void analysed(const kolvex::ItemPtr& item);

private:
    void setRunning(bool v);
    void setJustFinished(int v);
    void follow(const ItemPtr& item);

    struct Private;
    QList<ItemPtr> items_;
    bool running_ = false;
    int justFinished_ = 0;
    std::unique_ptr<Private> d_;
};

}  // namespace kolvex
