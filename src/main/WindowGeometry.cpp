// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/WindowGeometry.h"

#include "main/FrameExtents.h"
#include "platform/vcl/vcl.h"

#include <QEvent>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace {

QRect scaled(const QRect& rect, double ratio)
{
    return {qRound(rect.x() * ratio), qRound(rect.y() * ratio), qRound(rect.width() * ratio),
        qRound(rect.height() * ratio)};
}

// Panels hold controls; every other control is a leaf of the layout.
void scaleChildren(QWidget& parent, double ratio)
{
    for (QWidget* child : parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        child->setGeometry(scaled(child->geometry(), ratio));
        if (qobject_cast<const vcl::Panel*>(child))
            scaleChildren(*child, ratio);
    }
}

void widenLabelsToText(QWidget& form)
{
    for (QLabel* label : form.findChildren<QLabel*>()) {
        if (!label->wordWrap() && label->width() < label->sizeHint().width())
            label->resize(label->sizeHint().width(), label->height());
    }
}

QSize clientSize(QSize outer, const QMargins& frame)
{
    return outer.shrunkBy(frame);
}

// Watches the window's showing and moving, when its frame becomes known or
// may have changed.
class OuterSizeKeeper : public QObject {
public:
    OuterSizeKeeper(QWidget& window, QSize outer)
        : QObject(&window)
        , window_(window)
        , outer_(outer)
    {
        window.setFixedSize(outer);
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != &window_)
            return false;
        if (event->type() == QEvent::Show && !placed_ && !event->spontaneous())
            placeCentred();
        else if (event->type() == QEvent::ShowToParent || event->type() == QEvent::Move)
            fitToKnownFrame();
        return false;
    }

private:
    QMargins knownFrame() const
    {
        const QRect outer = window_.frameGeometry();
        const QRect client = window_.geometry();
        return {client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
            outer.bottom() - client.bottom()};
    }

    // Qt learns a window manager's frame some time after mapping, a
    // client-side decoration once shown; until then it tells none.
    void fitToKnownFrame()
    {
        const QMargins frame = knownFrame();
        if (!frame.isNull())
            fitToFrame(frame);
    }

    void fitToFrame(const QMargins& frame)
    {
        const QSize client = clientSize(outer_, frame);
        if (window_.size() != client)
            window_.setFixedSize(client);
    }

    // Before the window is mapped: an X window manager tells its frame when
    // asked, so the window opens at its size and in its place.
    void placeCentred()
    {
        placed_ = true;
        const QMargins frame = requestX11FrameExtents(window_).value_or(knownFrame());
        fitToFrame(frame);
        const QScreen* screen = window_.screen();
        if (!screen)
            return;
        QRect outer({}, outer_);
        outer.moveCenter(screen->availableGeometry().center());
        window_.setGeometry({outer.topLeft() + QPoint(frame.left(), frame.top()), clientSize(outer_, frame)});
    }

    QWidget& window_;
    const QSize outer_;
    bool placed_ = false;
};

} // namespace

void scaleToFont(QWidget& form, int designTextHeight)
{
    const int textHeight = form.fontMetrics().height();
    if (textHeight != designTextHeight)
        scaleChildren(form, static_cast<double>(textHeight) / designTextHeight);
    widenLabelsToText(form);
}

void keepOuterSize(QWidget& window, QSize outer)
{
    new OuterSizeKeeper(window, outer);
}
