#include "main/Heap.h"
#include "main/WVideo.h"
#include "platform/vcl/vcl.h"

int main(int argc, char* argv[])
{
    mapLargeBlocksOnTheirOwn();
    vcl::Application application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lorvix"));
    TVideo window;
    Video = &window;
    window.show();
    return QApplication::exec();
}
