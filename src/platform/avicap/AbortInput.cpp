// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/AbortInput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace avicap {
namespace {

constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_PAUSE = 0x13;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;

} // namespace

UINT virtualKeyOf(const QKeyEvent& event)
{
    const int key = event.key();
    // Qt codes for A–Z and 0–9 are the uppercase ASCII codes, the same as the virtual keys,
    // whatever the Shift state.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key); // the same codes
    // Function keys are consecutive in both sets: F5 gives VK_F1 + 4.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
    }
}

AbortInput::AbortInput(const CAPTUREPARMS& setup, std::function<void()> abort)
    : key_(setup.vKeyAbort)
    , leftMouse_(setup.fAbortLeftMouse != 0)
    , rightMouse_(setup.fAbortRightMouse != 0)
    , abort_(std::move(abort))
{
    // Installed on the application, so it sees input sent to every object; the destructor removes
    // it.
    QCoreApplication::instance()->installEventFilter(this);
}

AbortInput::~AbortInput()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool AbortInput::eventFilter(QObject*, QEvent* event)
{
    // Once fired or disarmed, the filter lets everything pass, so a second press goes through.
    if (!armed_ || !aborts(event))
        return false;
    armed_ = false;
    abort_();
    // True swallows the aborting event, so no widget sees it.
    return true;
}

bool AbortInput::aborts(QEvent* event) const
{
    // A key_ of 0 means the set-up names no abort key, and keys with no code here map to 0 too, so
    // neither can match.
    if (event->type() == QEvent::KeyPress)
        return key_ != 0 && virtualKeyOf(*static_cast<QKeyEvent*>(event)) == key_;
    if (event->type() == QEvent::MouseButtonPress) {
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        // Only left and right presses count; any other button passes through.
        return (leftMouse_ && button == Qt::LeftButton) || (rightMouse_ && button == Qt::RightButton);
    }
    return false;
}

} // namespace avicap
