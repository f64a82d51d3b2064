// SPDX-License-Identifier: GPL-3.0-or-later
// A row's before/after pictures: "As filmed" and "Corrected" side by side,
// and, on a click, a larger view with a slider that moves the split.
#pragma once

#include <QImage>
#include <QWidget>
#include <optional>

#include "queue/item.h"

class QSlider;

namespace kolvex::ui {

// The item's preview as two pictures of about 160 wide each (upright, the
// clip's aspect ratio, drawn at the screen's pixel density), a neutral
// placeholder until they exist. A click, or Space or Return while it has the
// keyboard focus, opens PreviewView. While the pictures are provisional (a
// plan from a few frames), "Corrected" says so.
class PreviewPair : public QWidget {
    Q_OBJECT
public:
    static constexpr int pictureWidth = 160;
    static constexpr int pictureHeight = 120;  // at most, for upright clips

    explicit PreviewPair(ItemPtr item, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The larger view while it is open (or being made), else null.
    QWidget* openView() const { return view_; }
    // Where the "As filmed" (corrected false) or "Corrected" picture is drawn.
    QRect pictureRect(bool corrected) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    void openLarger();
    QSize pictureSize() const;

    ItemPtr item_;
    QImage asFilmed_, corrected_;  // null until the preview exists
    bool provisional_ = false;
    QWidget* view_ = nullptr;
};

// The larger view: one picture, as filmed left of the split and corrected
// right of it, at one device pixel per pixel of the frame (so never larger
// than the frame), at most 960 × 540. It appears once that picture is made;
// Escape or a click outside closes it. Dragging on the picture moves the
// split, and so do the slider's keys: Left/Right by 1 %, Page Up/Down by 10 %.
class PreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 960;
    static constexpr int maxHeight = 540;

    // `asFilmed` and `corrected`: the row's pictures, shown only when the
    // frame cannot be decoded again at the larger size.
    PreviewView(const ItemPtr& item, QImage asFilmed, QImage corrected, QWidget* parent);
    ~PreviewView() override;
    QSlider* slider() const { return slider_; }
    // Where the picture is drawn, in the view's coordinates.
    QRect pictureRect() const;
    // The two pictures drawn (null until they are made).
    const QImage& asFilmed() const { return asFilmed_; }
    const QImage& corrected() const { return corrected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    static constexpr int margin = 12;
    static constexpr int sliderGap = 10;
    static constexpr int minWidth = 320;  // room for the slider and both names over a small frame

    void setPictures(QImage asFilmed, QImage corrected);
    void splitAt(int x);

    QImage asFilmed_, corrected_;
    QSize picture_;
    bool shown_ = false;
    QSlider* slider_;
};

// An 8-bit RGBA picture as an image (a copy).
QImage toImage(const RgbaImage8& picture);

}  // namespace kolvex::ui
