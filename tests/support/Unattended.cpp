/*
 * Makes installer bundles with packsetup and runs tarvello-setup from them in a child process,
 * whose environment is a copy of the test's own with a few variables changed. runUnattended passes
 * account -1 to runUnattendedAs, which then keeps the test's own user. The calls block for up to
 * two minutes, then hand back the outcome as a value.
 */
#include "Unattended.h"

#include "Sandbox.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <grp.h>
#include <unistd.h>

bool makeBundle(const QString &sources, const QString &version, const QString &bundle)
{
    QProcess p;
    p.start(buildPath(QStringLiteral("packsetup")),
            {QStringLiteral("bundle"), QStringLiteral("--version"), version,
             QStringLiteral("--prog1"), sources + QStringLiteral("/prog1"), QStringLiteral("--prog2"),
             sources + QStringLiteral("/prog2"), QStringLiteral("--aide"), sources + QStringLiteral("/aide"),
             QStringLiteral("--data"), sources + QStringLiteral("/data"), bundle});
    // A program that could not start makes waitForFinished return false, so a missing packsetup
    // counts as failure too.
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

ProgramRun runUnattended(const QString &bundle, const QString &root, const QString &home,
                         const QStringList &args)
{
    return runUnattendedAs(-1, bundle, root, home, args);
}

ProgramRun runUnattendedAs(int account, const QString &bundle, const QString &root,
                           const QString &home, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SETUP_ROOT"), root);
    env.insert(QStringLiteral("HOME"), home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Qt's runtime folder for that account, which it would otherwise make
    // as /tmp/runtime-<name> and leave there.
    QTemporaryDir runtime;
    if (account >= 0) {
        // The folder belongs to the test's user, so it has to change owner before the child
        // starts.
        if (!runtime.isValid()
            || ::chown(QFile::encodeName(runtime.path()).constData(), uid_t(account), gid_t(account)) != 0)
            return ProgramRun{};
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    QProcess p;
    p.setProcessEnvironment(env);
    if (account >= 0)
        p.setChildProcessModifier([account] {
            const gid_t group = gid_t(account);
            // The order matters: after setuid the process no longer has the right to change its
            // groups. The one-entry list drops the superuser's supplementary groups. If a step
            // fails, the child ends with 126 before the program is loaded, so the installer never
            // runs with the wrong rights.
            if (::setgroups(1, &group) != 0 || ::setgid(group) != 0 || ::setuid(uid_t(account)) != 0)
                ::_exit(126);
        });
    p.start(bundle + QStringLiteral("/Contents/MacOS/tarvello-setup"), args);
    ProgramRun r;
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList asCaller()
{
    const passwd *pw = ::getpwuid(::getuid());
    return {QStringLiteral("--user"), pw ? QFile::decodeName(pw->pw_name) : QString()};
}
