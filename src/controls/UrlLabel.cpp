// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/UrlLabel.h"

#include "platform/vcl/vcl.h"
#include "platform/win/win.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void loadControlResources()
{
    Q_INIT_RESOURCE(cursors);
}

namespace {

constexpr int kHandCursor = 5;

// The resources live in a static library, so they are registered by hand, once.
HCURSOR loadHandCursor()
{
    static const bool resourcesLoaded = (loadControlResources(), true);
    Q_UNUSED(resourcesLoaded);
    return LoadCursorA(GetModuleHandleA(nullptr), "HAND");
}

// Blank means nothing is left once characters of codes 0 to 32 are trimmed.
bool isBlank(const QString& text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 32; });
}

} // namespace

TUrlLabel::TUrlLabel(QWidget* parent)
    : QLabel(parent)
    , activeColor_(0x80, 0x00, 0x80)
    , popupMenu_(new QMenu(this))
{
    vcl::setScreenCursor(kHandCursor, cursorFromHandle(loadHandCursor()));
    setCursor(vcl::screenCursor(kHandCursor));
    setTextFormat(Qt::PlainText);
    setFontColor(QColor(0x00, 0x00, 0xFF));
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    QAction* copy = popupMenu_->addAction("Copy");
    connect(copy, &QAction::triggered, this, &TUrlLabel::copyCaption);
}

QString TUrlLabel::URL() const
{
    return url_;
}

void TUrlLabel::setURL(const QString& url)
{
    url_ = url;
}

QColor TUrlLabel::ActiveColor() const
{
    return activeColor_;
}

void TUrlLabel::setActiveColor(const QColor& color)
{
    activeColor_ = color;
}

void TUrlLabel::Click()
{
    emit clicked();
    const QString target = isBlank(url_) ? text() : url_;
    if (!isBlank(target))
        ShellExecuteA(
            GetDesktopWindow(), "open", target.toLocal8Bit().constData(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TUrlLabel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        clickPending_ = true;
    MouseDown(event->button());
    QLabel::mousePressEvent(event);
    event->accept();
}

// The second press of a double click changes the colour but clicks no more.
void TUrlLabel::mouseDoubleClickEvent(QMouseEvent* event)
{
    MouseDown(event->button());
    event->accept();
}

// The label still shows ActiveColor while the shell opens the target.
void TUrlLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && std::exchange(clickPending_, false)
        && rect().contains(event->position().toPoint()))
        Click();
    MouseUp(event->button());
    QLabel::mouseReleaseEvent(event);
    event->accept();
    if (event->button() == Qt::RightButton && rect().contains(event->position().toPoint()))
        popupMenu_->popup(event->globalPosition().toPoint());
}

// Qt asks for the menu when the right button goes down; it opens on release.
// The keyboard's menu key still opens it at once.
void TUrlLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() != QContextMenuEvent::Mouse)
        popupMenu_->popup(event->globalPos());
    event->accept();
}

void TUrlLabel::MouseDown(Qt::MouseButton button)
{
    if (button != Qt::LeftButton)
        return;
    savedColor_ = fontColor();
    setFontColor(activeColor_);
}

void TUrlLabel::MouseUp(Qt::MouseButton button)
{
    if (button == Qt::LeftButton)
        setFontColor(savedColor_);
}

QColor TUrlLabel::fontColor() const
{
    return palette().color(QPalette::Active, QPalette::WindowText);
}

// A disabled label keeps the style's grey.
void TUrlLabel::setFontColor(const QColor& color)
{
    QPalette colors = palette();
    colors.setColor(QPalette::Active, QPalette::WindowText, color);
    colors.setColor(QPalette::Inactive, QPalette::WindowText, color);
    setPalette(colors);
}

void TUrlLabel::copyCaption() const
{
    QGuiApplication::clipboard()->setText(text());
}
