// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/ImageControl.h"

#include <QPainter>

TImage::TImage(QWidget* parent)
    : QWidget(parent)
{
}

void TImage::setAutoSize(bool autoSize)
{
    autoSize_ = autoSize;
    fitPicture();
}

void TImage::setPicture(QImage picture)
{
    picture_ = std::move(picture);
    fitPicture();
    // Repaints even when fitPicture left the size unchanged.
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void TImage::fitPicture()
{
    // Only a non-null picture with auto-size on resizes the widget; otherwise the widget keeps its
    // size.
    if (autoSize_ && !picture_.isNull())
        resize(picture_.size());
}
