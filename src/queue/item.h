// SPDX-License-Identifier: GPL-3.0-or-later
// One queued video and its state. Observable: every assignment to a published
// field emits changed() first (also for an equal value), then stores the value.
// Created by Model::add; fields are assigned on the main thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/clip_info.h"
#include "analysis/scene_guess.h"
#include "colour/look.h"
#include "job/output_settings.h"
#include "job/preview.h"

namespace kolvex {

class Item : public QObject {
    Q_OBJECT
public:
    // Where the item is on its way: its analysis under way (no guess yet),
    // waiting to be converted (a failed one too), or done (it has its result).
    enum class State { analysing, waiting, done };

    explicit Item(QString url);  // url: the source file's path

    QUuid id() const { return id_; }
    const QString& url() const { return url_; }

    const ClipInfo& info() const { return info_; }
    void setInfo(const ClipInfo& v);
    // The first video track's stored frame size, from the analysis (0 × 0:
    // not known). Nothing shows it: it is stored without a change of its own.
    std::pair<int, int> frameSize() const { return frameSize_; }
    void setFrameSize(std::pair<int, int> v) { frameSize_ = v; }
    Look look() const { return look_; }
    void setLook(Look v);
    const std::optional<SceneGuess>& guess() const { return guess_; }
    void setGuess(const std::optional<SceneGuess>& v);
    Scene scene() const { return scene_; }
    void setScene(Scene v);
    double progress() const { return progress_; }
    void setProgress(double v);
    const QString& status() const { return status_; }
    void setStatus(const QString& v);
    const std::optional<QString>& result() const { return result_; }
    void setResult(const std::optional<QString>& v);
    bool failed() const { return failed_; }
    void setFailed(bool v);
    // What the new file is (to be) made as: the model's choice while the item
    // waits, then the format it was converted to.
    OutputFormat format() const { return format_; }
    void setFormat(OutputFormat v);

    // What the finished movie left out of the source, and why: one sentence
    // each (a timecode track that could not be kept, …); set with the result.
    const QStringList& notes() const { return notes_; }
    void setNotes(const QStringList& v);

    // Done without converting: its output was written meanwhile by another
    // run (result() is that file). Only with Model::setSkipExisting.
    bool skipped() const { return skipped_; }
    void setSkipped(bool v);
    // The pictures as filmed and as corrected for the item's look and scene;
    // absent until the analysis has made them (and for a clip without picture).
    // Announced by previewChanged() alone, so that changed() keeps to the
    // fields above.
    const std::optional<PreviewPictures>& preview() const { return preview_; }
    void setPreview(const std::optional<PreviewPictures>& v);

    // The keyframes the preview is made from; not published (no change signal).
    const std::shared_ptr<const ClipPreview>& previewFrames() const { return previewFrames_; }
    void setPreviewFrames(std::shared_ptr<const ClipPreview> v) { previewFrames_ = std::move(v); }
    // The conversion's first pass as read for the preview, for `look` and
    // `scene`, or null when not read yet; not published.
    std::shared_ptr<const ClipLight> previewLight(Look look, Scene scene) const;
    void addPreviewLight(std::shared_ptr<const ClipLight> v);

    // Follows the guess and the result: set with them, announced by their changed().
    State state() const { return state_; }
    bool analysing() const { return state_ == State::analysing; }
    bool waiting() const { return state_ == State::waiting; }
    bool done() const { return state_ == State::done; }

signals:
    // Will-change: emitted before the new value is stored.
    void changed();
    // Will-change of the preview.
    void previewChanged();

private:
    void settle();

    const QUuid id_;
    const QString url_;
    ClipInfo info_;
    std::pair<int, int> frameSize_{0, 0};
    Look look_ = Look::normal;
    std::optional<SceneGuess> guess_;
    Scene scene_ = Scene::everyday;
    double progress_ = 0.0;
    QString status_ = QStringLiteral("Waiting for Start");
    std::optional<QString> result_;
    State state_ = State::analysing;
    bool failed_ = false;
    bool skipped_ = false;
    OutputFormat format_ = OutputFormat::hevc;
    QStringList notes_;
    std::optional<PreviewPictures> preview_;
    std::shared_ptr<const ClipPreview> previewFrames_;
    std::vector<std::shared_ptr<const ClipLight>> previewLights_;  // the last few looks and scenes read
};

using ItemPtr = std::shared_ptr<Item>;

}  // namespace kolvex
