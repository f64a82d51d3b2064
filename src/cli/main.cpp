// kolvex-color-cli: queues the given files and folders like the window does,
// prints what the analysis found, converts every file and reports progress.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <cstdio>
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

    // Queues the paths that exist; false when nothing could be queued.
    bool begin() {
        QStringList paths;
        for (const std::string& arg : options_.paths) {
            const QString path = QFile::decodeName(QByteArray::fromStdString(arg));
            if (QFileInfo::exists(path))
                paths << QDir::cleanPath(QDir::current().absoluteFilePath(path));
            else
                std::fprintf(stderr, "kolvex-color-cli: no such file or folder: %s\n", arg.c_str());
        }
        model_.add(paths);
        if (model_.items().isEmpty()) {
            std::fprintf(stderr, "kolvex-color-cli: no video files to convert\n");
            return false;
        }
        return true;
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
    void analysed() {
        const auto& items = model_.items();
        if (started_ || std::any_of(items.begin(), items.end(), [](const ItemPtr& i) { return i->analysing(); }))
            return;
        started_ = true;
        for (const ItemPtr& item : items) {
            if (options_.look) item->setLook(*options_.look);
            if (options_.scene) item->setScene(*options_.scene);
            if (!options_.json) out(findingsText(*item, options_) + "\n");
            else if (options_.analyseOnly) out(itemJson(*item).dump() + "\n");
        }
        if (options_.analyseOnly || signal_) {
            QCoreApplication::exit(signal_ ? 128 + signal_ : 0);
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
                out(itemJson(item).dump() + "\n");
            }
            return;
        }
        Shown& last = shown_[&item];
        if (last.status != item.status() || last.progress != item.progress()) {
            const QString name = displayPath(item);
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
            out(fmt::format("  written to {}\n", QDir::current().relativeFilePath(*item.result()).toStdString()));
        }
    }

    void finished() {
        // The last changes may not have been shown yet: show the final states now.
        bool allDone = true;
        for (const ItemPtr& item : model_.items()) {
            show(*item);
            allDone = allDone && item->done();
            if (options_.json && !reported_.contains(item.get())) out(itemJson(*item).dump() + "\n");
        }
        if (open_) out("\n");
        QCoreApplication::exit(signal_ ? 128 + signal_ : allDone ? 0 : 1);
    }

    Model& model_;
    const Options& options_;
    const bool live_;           // a terminal: one progress line, redrawn in place
    bool started_ = false;
    bool open_ = false;         // a live line is drawn and not yet ended
    int signal_ = 0;
    struct Shown {
        double progress = -1;
        QString status;
    };
    QHash<const Item*, Shown> shown_;  // what was printed last, per item
    QSet<const Item*> reported_;
};

}  // namespace
}  // namespace kolvex::cli

int main(int argc, char** argv) {
    using namespace kolvex::cli;
    auto parsed = parseOptions(argc, argv);
    if (const int* code = std::get_if<int>(&parsed)) return *code;
    const Options options = std::get<Options>(std::move(parsed));

    QCoreApplication app(argc, argv);
    kolvex::Model model;
    model.setSceneGuessing(!options.scene);  // --scene: no guess needed
    Batch batch(model, options);
    QObject::connect(&kolvex::TerminationSignals::install(), &kolvex::TerminationSignals::received,
                     [&](int signo) { batch.interrupt(signo); });
    if (!batch.begin()) return 1;
    return app.exec();
}
