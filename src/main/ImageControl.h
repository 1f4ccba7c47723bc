// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QWidget>

// The class library's image control: it holds a picture and shows it at its
// top left corner; with auto size on it takes the picture's size.
class TImage : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool autoSize READ autoSize WRITE setAutoSize)

public:
    explicit TImage(QWidget* parent = nullptr);

    bool autoSize() const { return autoSize_; }
    void setAutoSize(bool autoSize);

    const QImage& picture() const { return picture_; }
    void setPicture(QImage picture);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void fitPicture();

    QImage picture_;
    bool autoSize_ = false;
};
