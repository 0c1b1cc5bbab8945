// Linux: the macOS tools that have no equal here are replaced by stand-ins
// built from tools/macps and tools/macdefaults into the installer's own
// Contents/MacOS folder. They are looked for beside the running program, then
// in the build's bundle (for the tests and tools run from the build folder).

#include "system/sysPlatform.h"

#include "files/clsFiles.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

QString standIn(const QString &name)
{
    const QString beside = QFileInfo(SysPlatform::ExecutablePath()).absolutePath() + QLatin1Char('/') + name;
    if (QFileInfo(beside).isExecutable())
        return beside;
#ifdef SETUP_STANDIN_DIR
    const QString built = QStringLiteral(SETUP_STANDIN_DIR "/") + name;
    if (QFileInfo(built).isExecutable())
        return built;
#endif
    return name;
}

} // namespace

namespace SysPlatform {

QString NativeExecutablePath()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString ProcessListCommand()
{
    return ShellQuote(standIn(QStringLiteral("macps"))) + QStringLiteral(" -Ao comm");
}

QString ProcessMemoryCommand()
{
    return ShellQuote(standIn(QStringLiteral("macps"))) + QStringLiteral(" -Ao vsz,rss,comm");
}

QString BundleInfoCommand(const QString &plistPath)
{
    return ShellQuote(standIn(QStringLiteral("macdefaults"))) + QStringLiteral(" read -- ")
        + ShellQuote(plistPath);
}

QString OpenCommand(const QString &path)
{
    // xdg-open may stay with the program it starts; the installer must not.
    return QStringLiteral("xdg-open ") + PathArgument(path)
        + QStringLiteral(" </dev/null >/dev/null 2>&1 &");
}

} // namespace SysPlatform
