// The yardstick for start-up: a plain Qt window of the main window's size and
// nothing in it.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(615, 506);
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return app.exec();
}
