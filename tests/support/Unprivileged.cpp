#include "Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// True when a folder on the way to `path` is closed to other users.
bool closedOnTheWay(const QString &path)
{
    const QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString dir;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        dir += QLatin1Char('/') + parts[i];
        struct stat st;
        if (::stat(QFile::encodeName(dir).constData(), &st) == 0 && !(st.st_mode & S_IXOTH))
            return true;
    }
    return false;
}

// The checkout may lie in a folder that only its owner may enter (a mktemp
// folder, /root): the child could then reach neither this program nor the
// build's tools and the sources' fixtures by their names. Folders opened
// here are inherited by the child, which reaches them as
// /proc/self/fd/N without passing through the closed ones, and nothing
// changes on the machine (no mount, no right): what it finds inside keeps
// its rights.
class OpenedFolders {
public:
    ~OpenedFolders()
    {
        for (int fd : m_fds)
            ::close(fd);
    }
    // `path` itself when the child can reach it, else its inherited folder;
    // empty when it cannot be opened.
    QString reach(const QString &path)
    {
        if (!closedOnTheWay(path))
            return path;
        // Without O_CLOEXEC: the child and its own children inherit it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return QString();
        m_fds << fd;
        return QStringLiteral("/proc/self/fd/") + QString::number(fd);
    }

private:
    QList<int> m_fds;
};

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

    OpenedFolders opened;
    const QString exeDir = opened.reach(QCoreApplication::applicationDirPath());
    const QString buildDir = opened.reach(QStringLiteral(SETUP_BUILD_DIR));
    const QString sourceDir = opened.reach(QStringLiteral(SETUP_SOURCE_DIR));
    if (exeDir.isEmpty() || buildDir.isEmpty() || sourceDir.isEmpty()) {
        QTest::qFail("the folders of this build cannot be opened for the unprivileged run", file, line);
        return true;
    }
    const QStringList command{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                              QStringLiteral("--clear-groups"),
                              exeDir + QLatin1Char('/') + QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                              QStringLiteral("-o"), QStringLiteral("-,txt"), testCase};

    // The account's own runtime folder, which Qt would otherwise make as
    // /tmp/runtime-<name> and leave there.
    QTemporaryDir stage;
    const QString runtime = stage.path() + QStringLiteral("/runtime");
    if (!stage.isValid() || ::chmod(QFile::encodeName(stage.path()).constData(), 0711) != 0
        || !QDir().mkdir(runtime) || ::chown(QFile::encodeName(runtime).constData(), account, account) != 0
        || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0) {
        QTest::qFail("no runtime folder could be made for the unprivileged run", file, line);
        return true;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("SETUP_TEST_BUILD_DIR"), buildDir);
    env.insert(QStringLiteral("SETUP_TEST_SOURCE_DIR"), sourceDir);

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setProcessEnvironment(env);
    child.start(setpriv, command);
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
