/*
 * Runs a copy of /bin/sleep from the bundle folder while the object lives.
 */
#include "ListedInstaller.h"

#include <QDir>
#include <QFile>

ListedInstaller::ListedInstaller()
{
    const QString dir = m_dir.filePath(QStringLiteral("Listed_Setup_Tarvello.app/Contents/MacOS"));
    const QString exe = dir + QStringLiteral("/sleep");
    // A failed step leaves the process unstarted, so isRunning() tells whether the set-up worked.
    if (!QDir().mkpath(dir) || !QFile::copy(QStringLiteral("/bin/sleep"), exe))
        return;
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner);
    m_proc.start(exe, {QStringLiteral("3600")});
    m_proc.waitForStarted();
}

ListedInstaller::~ListedInstaller()
{
    m_proc.kill();
    m_proc.waitForFinished();
}
