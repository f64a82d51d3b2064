// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/theme.h"

namespace kolvex::ui {

ChooserBox::ChooserBox(int indent, QWidget* parent) : QWidget(parent), indent_(indent), box_(new QVBoxLayout(this)) {
    box_->setContentsMargins(indent + 10, 10, 10, 10);
    box_->setSpacing(8);
}

void ChooserBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = quaternaryFill();
    fill.setAlphaF(fill.alphaF() * 0.5f);  // the fill at 50 %
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(indent_, 0, 0, 0), 10, 10);
    p.fillPath(path, fill);
}

namespace {

// QLabel's own minimum for wrapped text assumes a narrow width and so asks for
// too many lines; the height for the real width comes from heightForWidth.
class WrapLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {std::min(80, QLabel::sizeHint().width()), fontMetrics().height()};
    }
};

}  // namespace

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    QLabel* label = new WrapLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);  // the height follows the width it wraps at
    label->setSizePolicy(policy);
    return label;
}

namespace {

// A push button that draws a clear ring while it has the keyboard focus, over
// whatever the style (or a style sheet) drew: 2 wide in the accent colour, with
// a thin gap in the window colour inside it so that it shows on a filled
// button of the same colour too.
class RingButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPushButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(focusRing(), 2));
        p.drawRoundedRect(outer, 6, 6);
        p.setPen(QPen(palette().color(QPalette::Window), 1));
        p.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), 4.5, 4.5);
    }
};

}  // namespace

QPushButton* plainButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new RingButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Return presses the button that has the keyboard focus, as on the desktop;
    // the window's default button (Start) takes it otherwise.
    button->setAutoDefault(true);
    return button;
}

QString breakable(const QString& text) {
    constexpr int longestRun = 16;
    QString out;
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        run = c.isSpace() ? 0 : run + 1;
        if (c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.') || run >= longestRun) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
}

QLabel* namedLabel(const QString& text, const char* name, QWidget* parent) {
    auto* l = wrappingLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    return l;
}

}  // namespace kolvex::ui
