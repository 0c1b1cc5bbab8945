#include "Unprivileged.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <unistd.h>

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

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(setpriv, {QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                          QStringLiteral("--clear-groups"), QCoreApplication::applicationFilePath(),
                          QStringLiteral("-o"), QStringLiteral("-,txt"), testCase});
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
