// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/Heap.h"
#include "main/WVideo.h"
#include "platform/vcl/vcl.h"

int main(int argc, char* argv[])
{
    mapLargeBlocksOnTheirOwn();
    vcl::Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lorvix"));
    // Desktops match the window to its menu entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(LORVIX_APP_ID));
    TVideo window;
    Video = &window;
    window.show();
    return QApplication::exec();
}
