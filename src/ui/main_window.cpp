// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/content_view.h"
#include "ui/symbols.h"

namespace kolvex::ui {

// Builds the window around the content view and makes closing wait for a running conversion. A
// close during a run is refused at first: closeEvent() counts the clips, puts the text from
// quitQuestion() to confirmQuit_, and on a yes notes the wish in closeWhenStopped_ and cancels the
// run. When the model reports runFinished, the constructor's connection closes the window again,
// and closeEvent() accepts once the model is no longer running.
QString quitQuestion(int converting, int waiting) {
    QString text = converting > 1
                       ? QString::number(converting) +
                             QStringLiteral(" videos are still being converted. Quit anyway?\n"
                                            "The unfinished new files will be removed; your originals stay as they are.")
                       : QStringLiteral("A video is still being converted. Quit anyway?\n"
                                        "The unfinished new file will be removed; your original stays as it is.");
    if (waiting == 1) text += QStringLiteral("\n1 more video waiting will not be converted.");
    else if (waiting > 1) text += QStringLiteral("\n") + QString::number(waiting) +
                                  QStringLiteral(" more videos waiting will not be converted.");
    return text;
}

MainWindow::MainWindow(const QStringList& arguments, QWidget* parent)
    : QWidget(parent), content_(new ContentView(arguments, this)) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Kolvex Color"));
    setWindowIcon(appIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    // Never below the content's minimum (760 × 560), no upper limit.
    setMinimumSize(content_->minimumSize());
    resize(880, 680);

    confirmQuit_ = [](QWidget* parent, const QString& question) {
        return QMessageBox::question(parent, QStringLiteral("Kolvex Color"), question,
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // Ctrl+Q quits as closing the window does (asking first during a run).
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this, &QWidget::close);
    // Second half of a confirmed quit; a run that ends by itself finds the flag false and leaves
    // the window open.
    connect(&content_->model(), &Model::runFinished, this, [this] {
        if (closeWhenStopped_) close();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    Model& model = content_->model();
    if (!model.running()) {
        event->accept();
        return;
    }
    event->ignore();
    // Quitting is already confirmed and waits for the run to end, so another close must not ask
    // again.
    if (closeWhenStopped_) return;
    const auto& items = model.items();
    const auto& converting = model.converting();
    // Clips being converted are left out here, since the question counts them separately.
    const int waiting = int(std::count_if(items.begin(), items.end(), [&](const ItemPtr& i) {
        return i->waiting() && !i->failed() && !converting.contains(i);
    }));
    if (!confirmQuit_(this, quitQuestion(int(converting.size()), waiting))) return;
    // Set before cancel(), so the runFinished handler sees it even if the run ends within that
    // call.
    closeWhenStopped_ = true;
    model.cancel();
}

}  // namespace kolvex::ui
