#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("Lorvix");
    QWidget window;
    window.setWindowTitle("Lorvix");
    window.resize(523, 352);
    window.show();
    return QApplication::exec();
}
