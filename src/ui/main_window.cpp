#include "ui/main_window.h"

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
}

}  // namespace kolvex::ui
