// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <QHash>

namespace vcl {
namespace {

QHash<int, QCursor>& cursorTable()
{
    static QHash<int, QCursor> table;
    // Cursors hold pixmaps, which must go before the application object does.
    static const bool clearedAtExit = [] {
        qAddPostRoutine([] { table.clear(); });
        return true;
    }();
    Q_UNUSED(clearedAtExit);
    return table;
}

} // namespace

void setScreenCursor(int number, const QCursor& cursor)
{
    cursorTable().insert(number, cursor);
}

QCursor screenCursor(int number)
{
    return cursorTable().value(number, QCursor(Qt::ArrowCursor));
}

} // namespace vcl
