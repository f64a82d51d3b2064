// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/model_private.h"

#include <algorithm>

namespace kolvex {

// The preview's keyframes are read once no clip is being analysed any more,
// on the analysis pool, at most two clips at a time, so that they never
// hold up an analysis nor add to what a large drop holds open; a clip
// without picture keeps its placeholder.
void Model::Private::readPreview(const ItemPtr& item, const std::string& path) {
    waitingPreviews.emplace_back(item, path);
    nextPreviews();
}

void Model::Private::nextPreviews() {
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
void Model::Private::refreshPreview(const ItemPtr& item) {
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
void Model::Private::readLight(const ItemPtr& item) {
    if (unreadable.contains(item->id()) || waitingLight.contains(item)) return;
    if (item->preview()) waitingLight.prepend(item);
    else waitingLight.append(item);
    nextLight();
}

void Model::Private::nextLight() {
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

}  // namespace kolvex
