// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QPointer>

namespace avicap {

// Runs a dialog that may be destroyed with its parent while it is open.
inline void runModal(QDialog* dialog)
{
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    if (guard)
        guard->deleteLater();
}

} // namespace avicap
