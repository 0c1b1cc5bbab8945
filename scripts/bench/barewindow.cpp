// An empty window of the installer's size, nothing else.

#include "forms/PaintClock.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    PaintClock::InstallIfAsked();
    QWidget w;
    w.setWindowTitle(QStringLiteral("Fenêtre nue"));
    w.resize(608, 380);
    w.show();
    return app.exec();
}
