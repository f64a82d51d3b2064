// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/item.h"

namespace kolvex {

Item::Item(QString url) : id_(QUuid::createUuid()), url_(std::move(url)) {}

// Each setter announces the change before storing it, so a subscriber that
// reads the item inside the signal still sees the old value.
void Item::setInfo(const ClipInfo& v) {
    emit changed();
    info_ = v;
}

void Item::setLook(Look v) {
    emit changed();
    look_ = v;
}

void Item::setGuess(const std::optional<SceneGuess>& v) {
    emit changed();
    guess_ = v;
    settle();
}

void Item::setScene(Scene v) {
    emit changed();
    scene_ = v;
}

void Item::setProgress(double v) {
    emit changed();
    progress_ = v;
}

void Item::setStatus(const QString& v) {
    emit changed();
    status_ = v;
}

void Item::setResult(const std::optional<QString>& v) {
    emit changed();
    result_ = v;
    settle();
}

// A result makes the item done whether or not it was analysed; without one,
// the guess tells an analysed item from one still being analysed.
void Item::settle() {
    state_ = result_ ? State::done : guess_ ? State::waiting : State::analysing;
}

void Item::setFailed(bool v) {
    emit changed();
    failed_ = v;
}

void Item::setNotes(const QStringList& v) {
    emit changed();
    notes_ = v;
}

void Item::setSkipped(bool v) {
    emit changed();
    skipped_ = v;
}

void Item::setFormat(OutputFormat v) {
    emit changed();
    format_ = v;
}

void Item::setPreview(const std::optional<PreviewPictures>& v) {
    emit previewChanged();
    preview_ = v;
}

std::shared_ptr<const ClipLight> Item::previewLight(Look look, Scene scene) const {
    for (const auto& light : previewLights_)
        if (light->look == look && light->scene == scene) return light;
    return nullptr;
}

void Item::addPreviewLight(std::shared_ptr<const ClipLight> v) {
    // A few are kept, so that going back to a look just tried is instant too.
    constexpr std::size_t kept = 4;
    std::erase_if(previewLights_, [&](const auto& light) { return light->look == v->look && light->scene == v->scene; });
    if (previewLights_.size() >= kept) previewLights_.erase(previewLights_.begin());
    previewLights_.push_back(std::move(v));
}

}  // namespace kolvex
