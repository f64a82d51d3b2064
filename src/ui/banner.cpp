// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/banner.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/row_text.h"
#include "ui/symbols.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace kolvex::ui {

// Builds the row of icon, two text lines and two buttons that sums up a finished run. The texts
// start empty; setOutcome fills them and picks the kind, from which tint derives the colour that
// restyle and paintEvent share. The button clicks are connected by ContentView, which also calls
// restyle when the theme changes.
Banner::Banner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    icon = new QLabel(this);
    icon->setFixedSize(34, 34);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title = namedLabel(QString(), "bannerTitle", this);
    QFont font = title3();
    font.setBold(true);
    title->setFont(font);
    detail = namedLabel(QString(), "bannerDetail", this);
    texts->addWidget(title);
    texts->addWidget(detail);
    showButton = plainButton(QStringLiteral("Show in Folder"), "bannerShow", this);
    anotherButton = plainButton(QStringLiteral("Do another file"), "bannerAnother", this);
    anotherButton->setMinimumWidth(110);
    row->addWidget(icon);
    // The texts take all the spare width, which keeps both buttons at the right edge.
    row->addLayout(texts, 1);
    row->addWidget(showButton);
    row->addWidget(anotherButton);
}

// Joins up to three sentences into the title: with n = 2, failures = 1 and no stop it reads "2
// videos are colour corrected. 1 could not be done."
void Banner::setOutcome(int n, int failures, bool stopped, int left, const QString& where) {
    const QString corrected = n == 0   ? QString()
                              : n == 1 ? QStringLiteral("1 video is colour corrected.")
                                       : QString::number(n) + QStringLiteral(" videos are colour corrected.");
    QStringList parts;
    if (!stopped && failures == 0) parts << QStringLiteral("All done! ") + corrected;
    else if (!corrected.isEmpty()) parts << corrected;
    // With n = 2 and left = 3 this gives "Stopped before 3 more."; with nothing finished the
    // waiting videos are named in full, as no earlier sentence mentions them.
    if (stopped)
        parts << (n > 0 && left > 0 ? QStringLiteral("Stopped before ") + QString::number(left) + QStringLiteral(" more.")
                  : left > 0        ? QStringLiteral("Stopped: ") + plural(left, "video is", "videos are") +
                                   QStringLiteral(" still waiting.")
                                    : QStringLiteral("Stopped."));
    if (failures > 0)
        parts << (n == 0 && !stopped ? plural(failures, "video", "videos") + QStringLiteral(" could not be done.")
                                     : QString::number(failures) + QStringLiteral(" could not be done."));
    title->setText(parts.join(QLatin1Char(' ')));
    detail->setText(n > 0          ? where
                    : failures > 0 ? QStringLiteral("Why is said under each one.")
                                   : QStringLiteral("Press Start to go on."));
    showButton->setVisible(n > 0);
    // Failures outrank a stop, so a stopped run with one failure is orange.
    const Kind now = failures > 0 ? Kind::failed : stopped ? Kind::stopped : Kind::done;
    // ContentView calls this on each refresh while the banner shows, so styles are rebuilt only
    // when the kind changes. It must be stored first, because restyle reads it.
    if (now != kind) {
        kind = now;
        restyle();
    }
}

QColor Banner::tint() const {
    switch (kind) {
    case Kind::failed: return systemOrange();
    case Kind::stopped: return accent();
    case Kind::done: break;
    }
    return doneGreen();
}

// Has to run again when the pixel density changes, as the icon is drawn for the current one.
void Banner::restyle() {
    icon->setPixmap(kind == Kind::done ? symbol(Symbol::checkmarkCircleFill, doneGreen(), 34, devicePixelRatioF())
                                       : symbol(Symbol::exclamationmarkTriangle, tint(), 34, devicePixelRatioF()));
    // Stronger than the secondary grey, which the tinted fill would bring below 4.5:1.
    QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    text.setAlphaF(0.78f);
    setTextColour(detail, text);
    anotherButton->setStyleSheet(prominentStyle(tint()));
    // The tinted background is painted in paintEvent, so a new kind shows there only after a
    // repaint.
    update();
}

void Banner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint();
    fill.setAlphaF(0.15f);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 14, 14);
    p.fillPath(path, fill);
}

}  // namespace kolvex::ui
