// SPDX-License-Identifier: GPL-3.0-or-later
#include "queue/model.h"

#include <QFileInfo>
#include <sys/stat.h>

#include <algorithm>

#include "queue/folder_search.h"
#include "queue/model_private.h"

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

}  // namespace

Model::Private::Private(Model* model) : q(model) {
    analysisPool.setMaxThreadCount(availableCpus());
    aheadPool.setMaxThreadCount(1);
    converter = [this](const std::string& src, Look look, Scene scene, const std::optional<std::string>& outDir,
                       const Progress& progress) { return convertWithJob(src, look, scene, outDir, progress); };
}

// The text of a failure: a job's or the platform's description, or what the
// exception says.
QString Model::Private::describe(std::exception_ptr error) {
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
