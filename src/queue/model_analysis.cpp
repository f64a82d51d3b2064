// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/model_private.h"

#include <utility>

#include "platform/asset.h"

namespace kolvex {

namespace {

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

}  // namespace

void Model::Private::analyse(const ItemPtr& item) {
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

void Model::Private::analysisFailed(const ItemPtr& item, std::exception_ptr error) {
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

void Model::setSceneGuessing(bool on) { d_->guessScenes = on; }

}  // namespace kolvex
