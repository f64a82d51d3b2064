// SPDX-License-Identifier: GPL-3.0-or-later
// kolvex-color-cli: queues the given files and folders like the window does,
// prints what the analysis found, converts every file and reports progress.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTemporaryFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <map>
#include <filesystem>
#include <optional>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "platform/asset.h"
#include "platform/completion_sound.h"
#include "platform/memory_budget.h"
#include "queue/folder_search.h"
#include "queue/model.h"
#include "queue/path_text.h"
#include "queue/termination.h"

namespace kolvex::cli {
namespace {

// An 8-bit RGBA picture as an image (a copy).
QImage toImage(const RgbaImage8& p) {
    return QImage(p.pixels.data(), p.width, p.height, p.width * 4, QImage::Format_RGBA8888).copy();
}

// Two pictures side by side, 16 apart on a dark grey.
QImage sideBySide(const QImage& left, const QImage& right) {
    constexpr int gap = 16;
    QImage out(left.width() + gap + right.width(), std::max(left.height(), right.height()), QImage::Format_RGBA8888);
    out.fill(QColor(32, 32, 32));
    QPainter p(&out);
    p.drawImage(0, 0, left);
    p.drawImage(left.width() + gap, 0, right);
    return out;
}

using Clock = std::chrono::steady_clock;

// Where the program's texts go: findings and results to stdout, progress and
// errors to stderr. On a terminal the progress is one line on stderr, redrawn
// in place and wiped while anything else is written.
class Console {
public:
    explicit Console(bool live) : live_(live) {}

    bool live() const { return live_; }
    void result(const std::string& text) { write(stdout, text); }
    void json(const nlohmann::ordered_json& j) {
        // Names that are not UTF-8 get replacement characters.
        result(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    }
    void error(const std::string& text) { write(stderr, "kolvex-color-cli: " + text + "\n"); }

    // On a terminal the new live line; otherwise one more line.
    void progress(const std::string& text) {
        if (!live_) return write(stderr, text + "\n");
        line_ = text;
        draw();
    }
    void endProgress() {
        if (line_.empty()) return;
        line_.clear();
        draw();
    }

    // The terminal's width, less one column so that the line never wraps.
    std::size_t columns() const {
        winsize size{};
        return ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 0;
    }

private:
    void write(std::FILE* to, const std::string& text) {
        // A stream whose reader has gone (`| head`) gets nothing more; the conversions go on.
        if (std::ferror(to)) return;
        if (!line_.empty()) std::fputs("\r\033[K", stderr);
        std::fwrite(text.data(), 1, text.size(), to);
        std::fflush(to);
        if (!line_.empty()) draw();
    }
    void draw() {
        std::fputs(("\r\033[K" + line_).c_str(), stderr);
        std::fflush(stderr);
    }

    const bool live_;
    std::string line_;  // the live line drawn now
};

// The clip's frame count for the frames per second, 0 when unknown.
double frameCount(const QString& path) {
    try {
        const AssetInfo asset = openAsset(nativePath(path));
        if (!asset.videoTracks.empty()) return asset.duration * asset.videoTracks.front().nominalFrameRate;
    } catch (...) {
    }
    return 0;
}

class Batch {
public:
    Batch(Model& model, const Options& options, bool terminal)
        : model_(model), options_(options), console_(terminal) {
        QObject::connect(&model_, &Model::analysed, &model_, [this] { analysed(); });
        QObject::connect(&model_, &Model::runFinished, &model_, [this] { finished(); });
    }

    // Queues the videos among the paths and reports those that cannot be
    // queued or are skipped; gives the exit code when there is nothing to do.
    std::optional<int> begin() {
        QStringList paths;
        for (const std::string& arg : options_.paths) {
            const std::optional<QString> path = absolutePathText(QByteArray::fromStdString(arg));
            const std::string named = shown(shownPath(pathText(arg))).toStdString();
            struct stat st;
            const QString given = path.value_or(pathText(arg));
            // "no such file or folder: a.mp4", "cannot use a.mp4: Permission denied"
            auto isNot = [&](const std::string& why) { refuse(given, why, fmt::format("{}: {}", why, named)); };
            auto cannotUse = [&](const std::string& why) { refuse(given, why, fmt::format("cannot use {}: {}", named, why)); };
            if (!path)
                cannotUse(fmt::format("the working folder has no path that can be used ({})", std::strerror(errno)));
            else if (::stat(nativePath(*path).c_str(), &st) != 0)
                errno == ENOENT || errno == ENOTDIR ? isNot("no such file or folder")
                : errno == ENAMETOOLONG && arg.front() != '/'
                    ? cannotUse(fmt::format("the working folder's path is too long ({})", std::strerror(errno)))
                    : cannotUse(std::strerror(errno));
            else if (!S_ISDIR(st.st_mode) && !Model::videoExt.contains(QFileInfo(*path).suffix().toLower()))
                isNot("not a video file");
            else
                paths << *path;
        }
        Model::Added leftOut;
        QStringList videos = Model::videoFiles(paths, &leftOut);
        if (talkative() && leftOut.companions > 0) console_.error(companionsText(leftOut.companions).toStdString());
        if (talkative() && leftOut.deeper)
            console_.error(shown(deeperText(displayPath(*leftOut.deeper))).toStdString());
        if (options_.skipExisting) {
            videos.removeIf([this](const QString& video) {
                const std::optional<QString> output = model_.existingOutput(video);
                if (!output) return false;
                if (!options_.list) skip(video, *output);
                return true;
            });
        }
        if (options_.list) {
            for (const QString& video : videos)
                console_.result(nativePath(video) + (options_.null ? '\0' : '\n'));
            return refused_ ? 1 : 0;
        }
        model_.add(videos);
        if (!model_.items().isEmpty()) return std::nullopt;
        if (!refused_ && !skipped_) {
            console_.error("no video files to convert");
            return 1;
        }
        tally();
        return refused_ ? 1 : 0;
    }

    // SIGINT, SIGTERM or SIGHUP: stop the conversion under way and end with
    // 128 + signo (a second signal ends the process at once, in the handler).
    void interrupt(int signo) {
        signal_ = signo;
        console_.endProgress();
        if (model_.running())
            model_.cancel();
        else
            QCoreApplication::exit(128 + signo);
    }

private:
    bool talkative() const { return !options_.quiet; }
    bool text() const { return !options_.quiet && !options_.json; }

    // A path that cannot be queued: `said` on stderr, and with --json a line
    // of its own, as for a file that failed, with `why` as its error.
    void refuse(const QString& path, const std::string& why, const std::string& said) {
        ++refused_;
        failedLine(path, why);
        console_.error(said);
    }

    // With --json, the line of a file that came to nothing, with `why` as its error.
    void failedLine(const QString& path, const std::string& why) {
        if (options_.json) console_.json({{"path", shownPath(path).toStdString()}, {"status", "failed"}, {"error", why}});
    }

    void skip(const QString& source, const QString& output) {
        ++skipped_;
        if (options_.json)
            console_.json({{"path", source.toStdString()}, {"status", "skipped"}, {"output", output.toStdString()}});
        else if (text())
            console_.result(fmt::format("{}: skipped, {} exists\n", shown(displayPath(source)).toStdString(),
                                        shown(displayPath(output)).toStdString()));
    }

    // Runs `print`, which prints about `item`; should that throw, the file is
    // reported as failed with the reason instead, and the batch goes on.
    template <class Print>
    void guarded(const Item& item, Print&& print) {
        try {
            print();
        } catch (const std::exception& e) {
            unreported_.insert(&item);
            reported_.insert(&item);
            const std::string why = std::string("could not report on this file: ") + e.what();
            try {
                failedLine(item.url(), why);
                console_.error(fmt::format("{}: {}", shown(displayPath(item.url())).toStdString(), shown(why)));
            } catch (...) {
            }
        }
    }

    void analysed() {
        const auto& items = model_.items();
        const auto left = std::count_if(items.begin(), items.end(), [](const ItemPtr& i) { return i->analysing(); });
        if (started_) return;
        if (left > 0) {
            if (talkative() && console_.live())
                console_.progress(fmt::format("Looking at the files: {} of {}", items.size() - left, items.size()));
            return;
        }
        started_ = true;
        console_.endProgress();
        for (const ItemPtr& item : items) {
            if (options_.look) item->setLook(*options_.look);
            if (options_.scene) item->setScene(*options_.scene);
            guarded(*item, [&] {
                if (options_.preview) writePreview(item);
                else if (options_.json && options_.analyseOnly) console_.json(itemJson(*item));
                else if (text()) console_.result(findingsText(*item, options_) + "\n");
            });
        }
        // Nothing to convert (a preview or an analysis run), or stopped meanwhile.
        if (options_.preview || options_.analyseOnly || signal_) {
            if (!signal_) tally();
            QCoreApplication::exit(signal_ ? 128 + signal_ : refused_ || !unreported_.isEmpty() ? 1 : 0);
            return;
        }
        // Item changes are read on the next turn, once the new value is stored.
        int number = 0;
        for (const ItemPtr& item : items) {
            shown_.emplace(item.get(), Shown{item->progress(), item->status(), ++number, std::nullopt});
            order_.push_back(item.get());
            QObject::connect(
                item.get(), &Item::changed, &model_, [this, i = item.get()] { guarded(*i, [&] { show(*i); }); },
                Qt::QueuedConnection);
        }
        model_.start();
    }

    // --preview: the two pictures of the item side by side in
    // <name>_preview.png, beside the source or in the output folder.
    void writePreview(const ItemPtr& item) {
        const QFileInfo source(item->url());
        const QString folder = model_.outputFolder() ? *model_.outputFolder() : source.absolutePath();
        const QString png = QDir(folder).filePath(source.completeBaseName() + QStringLiteral("_preview.png"));
        const std::optional<PreviewPictures> p = Model::preview(item, 960, 540).result();
        const bool written = p && sideBySide(toImage(p->asFilmed), toImage(p->corrected)).save(png, "PNG");
        const std::string name = shown(displayPath(item->url())).toStdString();
        if (!written) {
            unreported_.insert(item.get());
            failedLine(item->url(), "no preview");
            console_.error(fmt::format("could not make a preview of {}", name));
            return;
        }
        if (options_.json) {
            nlohmann::ordered_json j = itemJson(*item);
            j["preview"] = png.toStdString();
            console_.json(j);
        } else if (text()) {
            console_.result(findingsText(*item, options_) + "\n");
            console_.result(fmt::format("{}: preview written to {}\n", name, shown(displayPath(png)).toStdString()));
        }
    }

    void show(const Item& item) {
        if (reported_.contains(&item)) return;
        if (item.done() || item.failed()) return reportInOrder(false);
        Shown& last = shown_.at(&item);
        if (last.progress == item.progress() && last.status == item.status()) return;
        last.progress = item.progress();
        last.status = item.status();
        // The job's last report ("Done") comes just before the outcome, which says it.
        if (!talkative() || item.progress() >= 1) return;
        if (model_.converting().size() > 1) return showBatch();
        if (!last.meter)
            last.meter.emplace(last.number, int(shown_.size()), shown(displayPath(item.url())).toStdString(),
                               frameCount(item.url()));
        const Clock::time_point now = Clock::now();
        last.meter->update(item.progress(), shown(item.status()).toStdString(), now);
        if (!console_.live()) {
            if (last.meter->due()) console_.progress(last.meter->line());
        } else if (now - drawn_ >= std::chrono::milliseconds(100)) {  // a steady line, not a flicker
            drawn_ = now;
            console_.progress(last.meter->line(console_.columns()));
        }
    }

    // Several clips in flight: one line for the whole batch.
    void showBatch() {
        int first = int(shown_.size()), last = 0;
        for (const ItemPtr& item : model_.converting()) {
            const int number = shown_.at(item.get()).number;
            first = std::min(first, number);
            last = std::max(last, number);
        }
        double fraction = 0;
        for (const auto& [item, s] : shown_) fraction += reported_.contains(item) ? 1 : s.progress;
        if (!batchMeter_) batchMeter_.emplace(int(shown_.size()));
        const Clock::time_point now = Clock::now();
        batchMeter_->update(first, last, int(model_.converting().size()), fraction / double(shown_.size()), now);
        if (!console_.live()) {
            if (batchMeter_->due()) console_.progress(batchMeter_->line());
        } else if (now - drawn_ >= std::chrono::milliseconds(100)) {
            drawn_ = now;
            console_.progress(batchMeter_->line(console_.columns()));
        }
    }

    // Outcomes in the batch's order: one that ends while an earlier clip is
    // still converting waits for it (clips converted at once end in any
    // order). `all`: the run is over, every outcome there is goes out now.
    void reportInOrder(bool all) {
        for (; nextReport_ < order_.size(); ++nextReport_) {
            const Item* i = order_[nextReport_];
            if (reported_.contains(i)) continue;
            if (i->done() || i->failed()) guarded(*i, [&] { report(*i); });
            else if (!all) return;
        }
    }

    // The outcome of one file, once.
    void report(const Item& item) {
        reported_.insert(&item);
        console_.endProgress();
        if (options_.json) console_.json(itemJson(item));
        if (item.failed())
            console_.error(fmt::format("could not convert {}: {}", shown(displayPath(item.url())).toStdString(),
                                       shown(failureText(item))));
        else if (text()) {
            console_.result(fmt::format("{}: {} {}\n", shown(displayPath(item.url())).toStdString(),
                                        item.skipped() ? "skipped, exists:" : "written to",
                                        shown(displayPath(*item.result())).toStdString()));
            // The notes name the source as the result line does.
            for (QString note : item.notes())
                console_.result("  note: " + shown(note.replace(item.url(), displayPath(item.url()))).toStdString() + "\n");
        }
    }

    void finished() {
        // The last changes may not have been shown yet: show the final states now.
        bool allDone = true;
        for (const ItemPtr& item : model_.items()) {
            if (item->done() || item->failed()) guarded(*item, [&] { show(*item); });
            allDone = allDone && item->done() && !unreported_.contains(item.get());
        }
        reportInOrder(true);
        console_.endProgress();
        tally();
        QCoreApplication::exit(signal_ ? 128 + signal_ : allDone && !refused_ ? 0 : 1);
    }

    // The last line of the text output: what came of every file named, a path
    // that could not be used counting as failed. Without a conversion, the
    // files analysed (or previewed) are counted in the first place.
    void tally() {
        if (!text()) return;
        int made = 0, failed = refused_, skipped = skipped_;
        const bool converting = !options_.analyseOnly && !options_.preview;
        for (const ItemPtr& item : model_.items()) {
            if (item->skipped()) ++skipped;
            else if (unreported_.contains(item.get()) || item->failed()) ++failed;
            else if (!converting || item->done()) ++made;
        }
        const char* what = options_.preview ? "previewed" : options_.analyseOnly ? "analysed" : "converted";
        console_.result(fmt::format("{} {}, {} failed, {} skipped\n", made, what, failed, skipped));
    }

    Model& model_;
    const Options& options_;
    Console console_;
    bool started_ = false;
    int signal_ = 0;
    int refused_ = 0;           // paths that could not be queued
    int skipped_ = 0;           // sources left out by --skip-existing
    struct Shown {
        double progress;
        QString status;  // what was shown last
        int number;      // the file's place in the batch, from 1
        std::optional<ProgressMeter> meter;  // from the first report on
    };
    std::map<const Item*, Shown> shown_;
    std::vector<const Item*> order_;  // the batch's items, in its order
    std::size_t nextReport_ = 0;      // the first of them whose outcome is not out yet
    std::optional<BatchMeter> batchMeter_;  // from the first report with several clips in flight
    Clock::time_point drawn_{};  // when the live line was last drawn
    QSet<const Item*> reported_;
    QSet<const Item*> unreported_;  // files whose report could not be made
};

// The output folder as an absolute path, created when missing (unless only
// named, for --list); nullopt (and the reason printed) when it cannot be
// created or written to.
std::optional<QString> prepareOutputFolder(const std::string& arg, bool create) {
    const std::optional<QString> absolute = absolutePathText(QByteArray::fromStdString(arg));
    const QString folder = absolute.value_or(QString());
    if (absolute && !create) return folder;
    std::error_code ec(absolute ? 0 : errno, std::generic_category());
    if (absolute) std::filesystem::create_directories(nativePath(folder), ec);
    QString why;
    if (ec) {
        why = QString::fromStdString(ec.message());
    } else {
        // Writing is what counts (read-only mounts, permissions, ACLs): try it.
        QTemporaryFile probe(folder + QStringLiteral("/.kolvex-probe-XXXXXX"));
        if (!probe.open()) why = probe.errorString();
    }
    if (why.isEmpty()) return folder;
    std::fprintf(stderr, "kolvex-color-cli: cannot write to the output folder %s: %s\n", arg.c_str(),
                 why.toUtf8().constData());
    return std::nullopt;
}

}  // namespace
}  // namespace kolvex::cli

int main(int argc, char** argv) {
    using namespace kolvex::cli;
    kolvex::returnLargeBuffersToSystem();
    auto parsed = parseOptions(argc, argv);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const Options options = std::get<Options>(std::move(parsed));
    // --threads goes where every part reads the number of CPUs, before any does.
    if (options.threads > 0) setenv("KOLVEX_THREADS", std::to_string(options.threads).c_str(), 1);

    std::optional<QString> outputFolder;
    if (!options.outputDir.empty() && !(outputFolder = prepareOutputFolder(options.outputDir, !options.list))) return usageError;

    QCoreApplication app(argc, argv);
    auto& termination = kolvex::TerminationSignals::install();
    // -v: what KOLVEX_DEBUG prints; a live line would cut through it.
    if (options.verbose) qputenv("KOLVEX_DEBUG", "1");
    const bool terminal = isatty(STDERR_FILENO) && qgetenv("TERM") != "dumb" && !qEnvironmentVariableIsSet("KOLVEX_DEBUG");

    kolvex::Model model;
    model.setSceneGuessing(!options.scene);  // --scene: no guess needed
    model.setOutputFolder(outputFolder);
    model.setOutputFormat(options.format);
    model.setSkipExisting(options.skipExisting);
    model.setClipsAtOnce(options.jobs);
    model.setOverwrite(options.overwrite);
    // A batch in a script stays silent unless asked.
    if (options.sound) QObject::connect(&model, &kolvex::Model::runCompleted, &model, kolvex::playCompletionSound);
    Batch batch(model, options, terminal);
    QObject::connect(&termination, &kolvex::TerminationSignals::received, [&](int signo) { batch.interrupt(signo); });
    if (const std::optional<int> code = batch.begin()) return *code;
    return app.exec();
}
