// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <qdrawutil.h>

namespace vcl {
namespace {

// Draws a one-pixel shaded frame, sunken for Lowered and raised for any other bevel but None,
// which draws nothing; the null fill leaves the inside unpainted.
void drawBevel(QPainter& painter, const QRect& rect, const QPalette& palette, Panel::Bevel bevel)
{
    if (bevel != Panel::None)
        qDrawShadePanel(&painter, rect, palette, bevel == Panel::Lowered, 1, nullptr);
}

} // namespace

Panel::Panel(QWidget* parent)
    : QFrame(parent)
{
}

void Panel::setBevelOuter(Bevel bevel)
{
    bevelOuter_ = bevel;
    // Setters only store the value and schedule a repaint, so several changes in a row are drawn
    // once.
    update();
}

void Panel::setBevelInner(Bevel bevel)
{
    bevelInner_ = bevel;
    update();
}

void Panel::setBorderWidth(int width)
{
    borderWidth_ = width;
    update();
}

// The outer bevel takes the whole widget, and the inner one is inset by its pixel plus
// borderWidth_ on each side: a 100x40 panel, raised outside with border 2, gets its inner bevel at
// (3,3), 94x34.
void Panel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect edge = rect();
    drawBevel(painter, edge, palette(), bevelOuter_);
    if (bevelOuter_ != None)
        edge.adjust(1, 1, -1, -1);
    edge.adjust(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    drawBevel(painter, edge, palette(), bevelInner_);
}

BitBtn::BitBtn(QWidget* parent)
    : QPushButton(parent)
{
}

void BitBtn::setMargin(int margin)
{
    margin_ = margin;
    update();
}

void BitBtn::setSpacing(int spacing)
{
    spacing_ = spacing;
    update();
}

QRect BitBtn::glyphRect() const
{
    const QSize glyph = icon().isNull() ? QSize() : iconSize();
    const int caption = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
    int left = margin_;
    // A negative margin centres the content. A negative spacing as well spreads the free width in
    // thirds: width 100, glyph 16, caption 40 gives left (100-16-40)/3 = 14. With spacing 4 the
    // glyph, gap and caption are centred: (100-16-4-40+1)/2 = 20.
    if (margin_ < 0) {
        const int spacing = spacing_ < 0 ? (width() - glyph.width() - caption) / 3 : spacing_;
        left = spacing_ < 0 ? spacing : (width() - glyph.width() - spacing - caption + 1) / 2;
    }
    return {QPoint(left, (height() - glyph.height()) / 2), glyph};
}

QRect BitBtn::captionRect() const
{
    const QRect glyph = glyphRect();
    const int caption = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text());
    int spacing = spacing_;
    // A negative spacing repeats the glyph's left offset when the margin is also negative;
    // otherwise the caption is centred in the width right of the glyph. Continuing the example:
    // glyph right 29, caption left 29+1+14 = 44.
    if (spacing_ < 0)
        spacing = margin_ < 0 ? glyph.left() : (width() - glyph.right() - 1 - caption) / 2;
    return {glyph.right() + 1 + spacing, 0, caption, height()};
}

// The style's bevel is drawn first, then the glyph in disabled mode when the button is off, then
// the caption with its mnemonic underline, and last the focus frame.
void BitBtn::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    const QIcon::Mode mode = isEnabled() ? QIcon::Normal : QIcon::Disabled;
    if (!icon().isNull())
        painter.drawPixmap(glyphRect().topLeft(), icon().pixmap(iconSize(), devicePixelRatio(), mode));
    painter.drawItemText(captionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
        isEnabled(), text(), QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

} // namespace vcl
