/*
 * Defines the run's shared state, with null service pointers and empty names until other code
 * fills them, and maps fixed folders below an optional sandbox.
 */
#include "system/sysGlobals.h"

#include <QDir>

GenFiles *AppFiles = nullptr;
GenSys *AppSys = nullptr;
PlDebug *AppJnl = nullptr;

QString AppName;
QString ProdName;
QString HelpName;
QString HelpAppName;
QString ProgPath;
QString HelpPath;
QString SharedDir;
QString ProjDir;
QString DesktopDir;
QString SetupDir;
QString SetupVersion;
QString CurrPage;

QString SetupRoot()
{
    QString root = qEnvironmentVariable("SETUP_ROOT");
    if (root.isEmpty())
        return QString();
    root = QDir::cleanPath(QDir(root).absolutePath());
    // A root of `/` would turn `/Applications/` into `//Applications/`, so it counts as no
    // sandbox; `/tmp/box/`, cleaned of its last slash, gives `/tmp/box/Applications/`.
    return root == QLatin1String("/") ? QString() : root;
}

QString RootedPath(const QString &absolutePath)
{
    const QString root = SetupRoot();
    return root.isEmpty() ? absolutePath : root + absolutePath;
}

QString ProductKey()
{
    return QStringLiteral("Software\\") + AppName;
}
