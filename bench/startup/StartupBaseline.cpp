// The yardstick of the startup benchmark: the least a Qt Widgets program does to show a window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velarin baseline"));
    window.resize(1120, 780);
    window.show();
    return QApplication::exec();
}
