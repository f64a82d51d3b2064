// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/content_view.h"
#include "ui/symbols.h"

namespace kolvex::ui {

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

    confirmQuit_ = [](QWidget* parent) {
        return QMessageBox::question(parent, QStringLiteral("Kolvex Color"),
                                     QStringLiteral("A video is still being converted. Quit anyway?\n"
                                                    "The unfinished new file will be removed; your "
                                                    "original stays as it is."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // Ctrl+Q quits as closing the window does (asking first during a run).
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this, &QWidget::close);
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
    if (closeWhenStopped_ || !confirmQuit_(this)) return;
    closeWhenStopped_ = true;
    model.cancel();
}

}  // namespace kolvex::ui
