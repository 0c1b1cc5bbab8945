/*
 * Holds what is alike on each system: the executable's path with its test override, and the
 * quoting of path arguments.
 */
#include "system/sysPlatform.h"

#include "files/clsFiles.h"

namespace {
// Built on first use, so a call during static initialisation finds it ready.
QString &overridePath()
{
    static QString path;
    return path;
}
} // namespace

namespace SysPlatform {

QString ExecutablePath()
{
    return overridePath().isEmpty() ? NativeExecutablePath() : overridePath();
}

void OverrideExecutablePath(const QString &path)
{
    overridePath() = path;
}

QString PathArgument(const QString &path)
{
    return ShellQuote(path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path);
}

} // namespace SysPlatform
