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
}

void Item::setFailed(bool v) {
    emit changed();
    failed_ = v;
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

}  // namespace kolvex
