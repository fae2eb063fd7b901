// The yardstick of the startup benchmark: the least a Qt Widgets program does to show a window.
// With --text, the window shows one line of text: the first text of a program loads its fonts,
// which the empty window never does.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Velarin baseline"));
    window.resize(1120, 780);
    if (QApplication::arguments().contains(QStringLiteral("--text"))) {
        window.setCentralWidget(new QLabel(QStringLiteral("Velarin"), &window));
    }
    window.show();
    return QApplication::exec();
}
