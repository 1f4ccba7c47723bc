// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace lorvix::testing {

// Runs `action` on the modal dialog that the caller opens next, once the
// dialog's own event loop runs, then closes the dialog.
inline void onNextModalDialog(std::function<void(QDialog&)> action)
{
    QTimer::singleShot(0, [action = std::move(action)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        action(*dialog);
        dialog->close();
    });
}

} // namespace lorvix::testing
