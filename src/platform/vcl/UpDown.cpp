// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

namespace vcl {
namespace {

QToolButton* makeArrow(QWidget* parent, Qt::ArrowType arrow)
{
    // Auto-repeat keeps a held arrow stepping, and no focus leaves the keyboard with the buddy.
    auto* button = new QToolButton(parent);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

UpDown::UpDown(QWidget* parent)
    : QWidget(parent)
    , upButton_(makeArrow(this, Qt::UpArrow))
    , downButton_(makeArrow(this, Qt::DownArrow))
{
    setFocusPolicy(Qt::NoFocus);
    connect(upButton_, &QToolButton::clicked, this, [this] { step(+1); });
    connect(downButton_, &QToolButton::clicked, this, [this] { step(-1); });
}

void UpDown::setBuddy(QLineEdit* buddy)
{
    // The filter moves from the old buddy to the new one, whose text is then set to the stored
    // position; a null buddy only detaches.
    if (buddy_)
        buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (!buddy_)
        return;
    buddy_->installEventFilter(this);
    setPosition(position_);
}

QLineEdit* UpDown::buddy() const
{
    return buddy_;
}

void UpDown::setMinimum(int minimum)
{
    // A minimum above the maximum lifts the maximum with it: minimum 10 over maximum 5 makes both
    // 10 and the position 10.
    minimum_ = minimum;
    maximum_ = std::max(maximum_, minimum_);
    setPosition(position_);
}

int UpDown::minimum() const
{
    return minimum_;
}

void UpDown::setMaximum(int maximum)
{
    maximum_ = maximum;
    // A maximum below the minimum lowers the minimum with it, and the position is clamped again.
    minimum_ = std::min(minimum_, maximum_);
    setPosition(position_);
}

int UpDown::maximum() const
{
    return maximum_;
}

int UpDown::position() const
{
    // Typed text wins only as an integer inside the range: with 0 to 9, "12" or "abc" yield the
    // stored position.
    if (!buddy_)
        return position_;
    bool isInteger = false;
    const int typed = buddy_->text().toInt(&isInteger);
    return isInteger && typed >= minimum_ && typed <= maximum_ ? typed : position_;
}

void UpDown::setPosition(int position)
{
    position_ = std::clamp(position, minimum_, maximum_);
    // Rewriting the text the field already shows would count as a change.
    const QString digits = QString::number(position_);
    if (buddy_ && buddy_->text() != digits)
        buddy_->setText(digits);
}

void UpDown::setWrap(bool wrap)
{
    wrap_ = wrap;
}

bool UpDown::wrap() const
{
    return wrap_;
}

void UpDown::step(int direction)
{
    const int from = position();
    // At a bound a step wraps to the other end or stays put: with wrap, 9 stepping up in 0 to 9
    // gives 0.
    if (direction > 0 && from >= maximum_)
        setPosition(wrap_ ? minimum_ : maximum_);
    else if (direction < 0 && from <= minimum_)
        setPosition(wrap_ ? maximum_ : minimum_);
    else
        setPosition(from + direction);
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a buddy being destroyed still passes events through here.
    if (event->type() == QEvent::KeyPress && watched == buddy_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Up and Down in the buddy step the value and are consumed; every other key reaches the
        // field.
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void UpDown::resizeEvent(QResizeEvent* event)
{
    // The height is split in two, an odd pixel going to the lower button: 21 gives 10 and 11.
    const int upHeight = height() / 2;
    upButton_->setGeometry(0, 0, width(), upHeight);
    downButton_->setGeometry(0, upHeight, width(), height() - upHeight);
    QWidget::resizeEvent(event);
}

} // namespace vcl
