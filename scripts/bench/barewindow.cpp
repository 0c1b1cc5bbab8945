// An empty window of the installer's size, nothing else.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("Fenêtre nue"));
    w.resize(608, 380);
    w.show();
    return app.exec();
}
