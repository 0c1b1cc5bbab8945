#include "Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString shellQuote(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// The checkout may lie in a folder that only its owner may enter (a mktemp
// folder, /root): the child could then reach neither this program nor the
// build's tools and the sources' fixtures. In a mount namespace of its own,
// each such folder on the way is covered by an empty one that anyone may
// enter, holding only the next folder of the way, mounted from the real one.
// Nothing changes outside the child; what it finds there keeps its rights.
// Returns the shell commands that do it, empty when no folder is in the way.
QString uncoverCommands(const QStringList &needed, const QString &stage)
{
    QStringList commands;
    QSet<QString> done;
    int n = 0;
    for (const QString &path : needed) {
        const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString dir;
        for (int i = 0; i + 1 < parts.size(); ++i) {
            dir += QLatin1Char('/') + parts[i];
            struct stat st;
            if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || (st.st_mode & S_IXOTH))
                continue;
            const QString next = dir + QLatin1Char('/') + parts[i + 1];
            if (done.contains(next))
                continue;
            done.insert(next);
            const QString kept = stage + QLatin1Char('/') + QString::number(n++);
            commands << QStringLiteral("mkdir ") + shellQuote(kept)
                     << QStringLiteral("mount --bind ") + shellQuote(next) + QLatin1Char(' ') + shellQuote(kept)
                     << QStringLiteral("mount -t tmpfs -o mode=755 tmpfs ") + shellQuote(dir)
                     << QStringLiteral("mkdir ") + shellQuote(next)
                     << QStringLiteral("mount --bind ") + shellQuote(kept) + QLatin1Char(' ') + shellQuote(next);
        }
    }
    return commands.join(QStringLiteral(" && "));
}

} // namespace

namespace Unprivileged {

unsigned accountId() { return 65534; } // nobody, present on every Unix

unsigned unknownAccountId() { return 54321; }

bool rerun(const char *file, int line)
{
    return rerunAs(accountId(), file, line);
}

bool rerunAs(unsigned account, const char *file, int line)
{
    if (::geteuid() != 0)
        return false;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) {
        QTest::qFail("running as root, and setpriv is missing to run this case as an ordinary user", file, line);
        return true;
    }
    QString testCase = QString::fromLatin1(QTest::currentTestFunction());
    if (const char *tag = QTest::currentDataTag())
        testCase += QLatin1Char(':') + QString::fromLocal8Bit(tag);
    const QString id = QString::number(account);

    QStringList command{setpriv, QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                        QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                        QStringLiteral("-o"), QStringLiteral("-,txt"), testCase};
    QStringList needed{QCoreApplication::applicationDirPath(), QStringLiteral(SETUP_BUILD_DIR),
                       QStringLiteral(SETUP_SOURCE_DIR)};
    // LeakSanitizer's suppressions, read by the child as it ends.
    const QString lsan = qEnvironmentVariable("LSAN_OPTIONS");
    for (const QString &option : lsan.split(QLatin1Char(':')))
        if (option.startsWith(QLatin1String("suppressions=")))
            needed << QFileInfo(option.mid(13)).absolutePath();
    QTemporaryDir stage;
    const QString uncover = uncoverCommands(needed, stage.path());
    if (!uncover.isEmpty()) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        if (unshare.isEmpty()) {
            QTest::qFail("this build lies in a folder that only its owner may enter, and unshare is missing "
                         "to let this case run as an ordinary user", file, line);
            return true;
        }
        command = QStringList{unshare, QStringLiteral("--mount"), QStringLiteral("--propagation"),
                              QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                              QStringLiteral("-c"), uncover + QStringLiteral(" && exec \"$@\""),
                              QStringLiteral("sh")}
                  + command;
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(command.takeFirst(), command);
    if (!child.waitForFinished(300000)) {
        child.kill();
        child.waitForFinished();
        QTest::qFail("the unprivileged run of this case did not end", file, line);
        return true;
    }
    const QByteArray out = child.readAll();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        QTest::qFail(("the unprivileged run of this case failed:\n" + out).constData(), file, line);
        return true;
    }
    // A skip in the child is a skip here, so that it shows in the totals.
    const qsizetype skip = out.indexOf("SKIP   :");
    if (skip >= 0) {
        const QByteArray why = out.mid(skip, out.indexOf('\n', skip) - skip);
        QTest::qSkip(why.constData(), file, line);
    }
    return true;
}

} // namespace Unprivileged
