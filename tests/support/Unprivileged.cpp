#include "Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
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

// Whether this machine gives a child a mount namespace whose mounts stay
// its own; not where / is not a mount point (a chroot), nor in a container
// without the right.
bool privateMountsPossible(const QString &unshare)
{
    static const bool possible = [&unshare] {
        if (unshare.isEmpty())
            return false;
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
        p.start(unshare, {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                          QStringLiteral("true")});
        return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }();
    return possible;
}

// Links `from` (a file, or a folder with all it holds) at `to`, copying what
// cannot be linked (another file system).
bool linkTree(const QString &from, const QString &to)
{
    const QFileInfo info(from);
    if (!info.isDir()) {
        return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0
               || QFile::copy(from, to);
    }
    if (!QDir().mkdir(to))
        return false;
    ::chmod(QFile::encodeName(to).constData(), info.permissions() & QFileDevice::ExeOther ? 0755 : 0700);
    const QDir dir(from);
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        const QString sub = dir.filePath(name);
        if (QFileInfo(sub).isSymLink() ? !QFile::link(QFileInfo(sub).symLinkTarget(), to + QLatin1Char('/') + name)
                                       : !linkTree(sub, to + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Where no such namespace can be made, the child runs what it needs of the
// build from `stage`, a folder any account may enter: this program and
// the build's programs and bundles, linked, so that a tool that finds its
// files beside itself (packsetup's bundle) finds them there too. The
// sources are read through a folder opened here and inherited by the child
// (/proc/self/fd/N, which passes no closed folder). Returns the program to
// run, empty on failure; `env` gets the folders.
QString stageBuild(const QString &stage, QProcessEnvironment &env, int &sourceFd)
{
    const QString build = stage + QStringLiteral("/build");
    if (!QDir().mkpath(build + QStringLiteral("/tests")) || ::chmod(QFile::encodeName(stage).constData(), 0755) != 0
        || ::chmod(QFile::encodeName(build).constData(), 0755) != 0
        || ::chmod(QFile::encodeName(build + QStringLiteral("/tests")).constData(), 0755) != 0)
        return QString();
    const QDir built(QStringLiteral(SETUP_BUILD_DIR));
    for (const QFileInfo &entry : built.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const bool wanted = entry.isDir() ? entry.fileName().endsWith(QLatin1String(".app")) : entry.isExecutable();
        if (wanted && !linkTree(entry.filePath(), build + QLatin1Char('/') + entry.fileName()))
            return QString();
    }
    const QString self = build + QStringLiteral("/tests/") + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (!linkTree(QCoreApplication::applicationFilePath(), self))
        return QString();
    // Without O_CLOEXEC: the child and its own children inherit it.
    sourceFd = ::open(SETUP_SOURCE_DIR, O_RDONLY | O_DIRECTORY);
    if (sourceFd < 0)
        return QString();
    env.insert(QStringLiteral("SETUP_TEST_BUILD_DIR"), build);
    env.insert(QStringLiteral("SETUP_TEST_SOURCE_DIR"), QStringLiteral("/proc/self/fd/") + QString::number(sourceFd));
    return self;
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

    QString program = QCoreApplication::applicationFilePath();
    QStringList needed{QCoreApplication::applicationDirPath(), QStringLiteral(SETUP_BUILD_DIR),
                       QStringLiteral(SETUP_SOURCE_DIR)};
    // LeakSanitizer's suppressions, read by the child as it ends.
    const QString lsan = qEnvironmentVariable("LSAN_OPTIONS");
    for (const QString &option : lsan.split(QLatin1Char(':')))
        if (option.startsWith(QLatin1String("suppressions=")))
            needed << QFileInfo(option.mid(13)).absolutePath();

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

    QStringList command{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                        QStringLiteral("--clear-groups")};
    QString starter = setpriv;
    int sourceFd = -1;
    const QString uncover = uncoverCommands(needed, stage.path());
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (!uncover.isEmpty() && privateMountsPossible(unshare)) {
        command = QStringList{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                              QStringLiteral("--"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                              uncover + QStringLiteral(" && exec \"$@\""), QStringLiteral("sh"), setpriv}
                  + command;
        starter = unshare;
    } else if (!uncover.isEmpty()) {
        program = stageBuild(stage.path() + QStringLiteral("/stage"), env, sourceFd);
        if (program.isEmpty()) {
            QTest::qFail("this build lies in a folder that only its owner may enter, and could not be staged "
                         "for the unprivileged run", file, line);
            return true;
        }
    }
    command << program << QStringLiteral("-o") << QStringLiteral("-,txt") << testCase;
    const auto closeSource = qScopeGuard([sourceFd] {
        if (sourceFd >= 0)
            ::close(sourceFd);
    });

    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setProcessEnvironment(env);
    child.start(starter, command);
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
