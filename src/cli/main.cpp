// kolvex-color-cli: queues the given files and folders like the window does,
// prints what the analysis found, converts every file and reports progress.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryFile>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/options.h"
#include "cli/report.h"
#include "queue/model.h"
#include "queue/termination.h"

namespace kolvex::cli {
namespace {

void out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// One JSON object and line; names that are not UTF-8 get replacement characters.
void outJson(const nlohmann::ordered_json& j) {
    out(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

int terminalColumns() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 0;
}

class Batch {
public:
    Batch(Model& model, const Options& options)
        : model_(model), options_(options), live_(!options.json && isatty(STDOUT_FILENO)) {
        QObject::connect(&model_, &Model::analysed, &model_, [this] { analysed(); });
        QObject::connect(&model_, &Model::runFinished, &model_, [this] { finished(); });
    }

    // Queues the videos among the paths and reports those that cannot be
    // queued or are skipped; gives the exit code when there is nothing to do.
    std::optional<int> begin() {
        QStringList paths;
        for (const std::string& arg : options_.paths) {
            const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(
                QFile::decodeName(QByteArray::fromStdString(arg))));
            const QFileInfo file(path);
            if (!file.exists())
                refuse(fmt::format("no such file or folder: {}", arg));
            else if (!file.isDir() && !Model::videoExt.contains(file.suffix().toLower()))
                refuse(fmt::format("not a video file: {}", arg));
            else
                paths << path;
        }
        QStringList videos = Model::videoFiles(paths);
        if (options_.skipExisting) {
            videos.removeIf([this](const QString& video) {
                const QFileInfo output(model_.plainOutput(video));
                if (!output.exists() && !output.isSymLink()) return false;
                skip(video, output.filePath());
                return true;
            });
        }
        model_.add(videos);
        if (!model_.items().isEmpty()) return std::nullopt;
        if (!refused_ && !skipped_) {
            std::fprintf(stderr, "kolvex-color-cli: no video files to convert\n");
            return 1;
        }
        return refused_ ? 1 : 0;
    }

    // SIGINT or SIGTERM: stop the conversion under way and end with 128 + signo.
    // A second signal ends at once.
    void interrupt(int signo) {
        if (signal_) std::_Exit(128 + signo);
        signal_ = signo;
        if (model_.running())
            model_.cancel();
        else
            QCoreApplication::exit(128 + signo);
    }

private:
    // A path that cannot be queued: said on stderr (there is no file to give
    // a JSON line for).
    void refuse(const std::string& why) {
        ++refused_;
        std::fprintf(stderr, "kolvex-color-cli: %s\n", why.c_str());
    }

    void skip(const QString& source, const QString& output) {
        ++skipped_;
        if (options_.json)
            outJson({{"path", source.toStdString()}, {"status", "skipped"}, {"output", output.toStdString()}});
        else
            out(fmt::format("{}: skipped, {} exists\n", displayPath(source).toStdString(),
                            displayPath(output).toStdString()));
    }

    void analysed() {
        const auto& items = model_.items();
        if (started_ || std::any_of(items.begin(), items.end(), [](const ItemPtr& i) { return i->analysing(); }))
            return;
        started_ = true;
        for (const ItemPtr& item : items) {
            if (options_.look) item->setLook(*options_.look);
            if (options_.scene) item->setScene(*options_.scene);
            if (!options_.json) out(findingsText(*item, options_) + "\n");
            else if (options_.analyseOnly) outJson(itemJson(*item));
        }
        if (options_.analyseOnly || signal_) {
            QCoreApplication::exit(signal_ ? 128 + signal_ : refused_ ? 1 : 0);
            return;
        }
        // Item changes are read on the next turn, once the new value is stored.
        for (const ItemPtr& item : items) {
            shown_[item.get()] = {item->progress(), item->status()};
            QObject::connect(item.get(), &Item::changed, &model_, [this, i = item.get()] { show(*i); },
                             Qt::QueuedConnection);
        }
        model_.start();
    }

    void show(const Item& item) {
        const bool ended = item.done() || item.failed();
        if (options_.json) {
            if (ended && !reported_.contains(&item)) {
                reported_.insert(&item);
                outJson(itemJson(item));
            }
            return;
        }
        Shown& last = shown_[&item];
        if (last.status != item.status() || last.progress != item.progress()) {
            const QString name = displayPath(item.url());
            if (live_) {
                out("\r\033[K" + progressLine(name, item.progress(), item.status(), terminalColumns()));
                open_ = !ended;
                if (ended) out("\n");
            } else if (last.status != item.status()) {
                out(fmt::format("{}: {}\n", name.toStdString(), item.status().toStdString()));
            }
            last = {item.progress(), item.status()};
        }
        if (item.done() && !reported_.contains(&item)) {
            reported_.insert(&item);
            out(fmt::format("  written to {}\n", displayPath(*item.result()).toStdString()));
        }
    }

    void finished() {
        // The last changes may not have been shown yet: show the final states now.
        bool allDone = true;
        for (const ItemPtr& item : model_.items()) {
            show(*item);
            allDone = allDone && item->done();
            if (options_.json && !reported_.contains(item.get())) outJson(itemJson(*item));
        }
        if (open_) out("\n");
        QCoreApplication::exit(signal_ ? 128 + signal_ : allDone && !refused_ ? 0 : 1);
    }

    Model& model_;
    const Options& options_;
    const bool live_;           // a terminal: one progress line, redrawn in place
    bool started_ = false;
    bool open_ = false;         // a live line is drawn and not yet ended
    int signal_ = 0;
    int refused_ = 0;           // paths that could not be queued
    int skipped_ = 0;           // sources left out by --skip-existing
    struct Shown {
        double progress = -1;
        QString status;
    };
    QHash<const Item*, Shown> shown_;  // what was printed last, per item
    QSet<const Item*> reported_;
};

// The output folder as an absolute path, created when missing; nullopt (and
// the reason printed) when it cannot be created or written to.
std::optional<QString> prepareOutputFolder(const std::string& arg) {
    const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(QFile::decodeName(QByteArray::fromStdString(arg))));
    std::error_code ec;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), ec);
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
                 why.toLocal8Bit().constData());
    return std::nullopt;
}

}  // namespace
}  // namespace kolvex::cli

int main(int argc, char** argv) {
    using namespace kolvex::cli;
    auto parsed = parseOptions(argc, argv);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const Options options = std::get<Options>(std::move(parsed));

    std::optional<QString> outputFolder;
    if (!options.outputDir.empty() && !(outputFolder = prepareOutputFolder(options.outputDir))) return usageError;

    QCoreApplication app(argc, argv);
    kolvex::Model model;
    model.setSceneGuessing(!options.scene);  // --scene: no guess needed
    model.setOutputFolder(outputFolder);
    Batch batch(model, options);
    QObject::connect(&kolvex::TerminationSignals::install(), &kolvex::TerminationSignals::received,
                     [&](int signo) { batch.interrupt(signo); });
    if (const std::optional<int> code = batch.begin()) return *code;
    return app.exec();
}
