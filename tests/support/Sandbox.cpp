#include "Sandbox.h"

#include "dialogs/utlDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

#include <ctime>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A writer's lock in /tmp (files/clsFilesSafeWrite.cpp) stays behind a
// process that a test kills, until a later writer meets one of its
// temporary files. As the test program ends, those made since it started
// that nobody holds any more are taken away: a lock held is a live
// writer's, of this program or of another. A lock still being made is held
// within microseconds, so one unheld for seconds is a dead writer's too.
// Each is looked at under a shared lock, as the installer looks: an
// exclusive one, however brief, makes a dead writer pass for a live one to
// a run judging its leftovers at that moment, which then keeps them.
class KilledWritersLocks {
public:
    ~KilledWritersLocks()
    {
        DIR *dir = ::opendir("/tmp");
        if (!dir)
            return;
        const time_t now = ::time(nullptr);
        while (const dirent *e = ::readdir(dir)) {
            const bool lock = std::strncmp(e->d_name, ".tarvello-writer.", 17) == 0;
            if (!lock && std::strncmp(e->d_name, ".tarvello-new.", 14) != 0)
                continue;
            const std::string path = std::string("/tmp/") + e->d_name;
            struct stat st;
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime + 1 < m_start
                || (!lock && st.st_mtime + 5 > now))
                continue;
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue;
            if (::flock(fd, LOCK_SH | LOCK_NB) == 0)
                ::unlink(path.c_str());
            ::close(fd);
        }
        ::closedir(dir);
    }

private:
    const time_t m_start = ::time(nullptr);
} killedWritersLocks;

} // namespace

Sandbox::Sandbox()
    : m_dir(QDir::tempPath() + QStringLiteral("/setup-test-XXXXXX")),
      m_oldRoot(qgetenv("SETUP_ROOT")), m_oldHome(qgetenv("HOME")),
      m_hadRoot(qEnvironmentVariableIsSet("SETUP_ROOT")),
      m_hadHome(qEnvironmentVariableIsSet("HOME"))
{
    QDir().mkpath(root());
    QDir().mkpath(home());
    qputenv("SETUP_ROOT", QFile::encodeName(root()));
    qputenv("HOME", QFile::encodeName(home()));
    DialGateway::clearRules();
    DialGateway::clearHistory();
    DialGateway::setRecording(true);
}

Sandbox::~Sandbox()
{
    DialGateway::clearRules();
    DialGateway::clearHistory();
    DialGateway::setRecording(false);
    if (m_hadRoot)
        qputenv("SETUP_ROOT", m_oldRoot);
    else
        qunsetenv("SETUP_ROOT");
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
    // Tests make read-only folders on purpose; let the clean-up through.
    QDir dir(m_dir.path());
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto fixup = [](const QString &p) {
        QFile::setPermissions(p, QFileInfo(p).permissions() | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    std::function<void(const QString &)> walk = [&](const QString &p) {
        QDir d(p);
        for (const QFileInfo &fi : d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (fi.isSymLink())
                continue;
            if (fi.isDir()) {
                fixup(fi.filePath());
                walk(fi.filePath());
            }
        }
    };
    walk(m_dir.path());
}

QString Sandbox::root() const { return m_dir.path() + QStringLiteral("/root"); }
QString Sandbox::home() const { return m_dir.path() + QStringLiteral("/home"); }
QString Sandbox::file(const QString &relative) const { return m_dir.path() + QLatin1Char('/') + relative; }

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QList<QStringList> journalLines(const QString &shared)
{
    QList<QStringList> all;
    const QDir dir(shared + QStringLiteral("/Journaux"));
    for (const QString &name : dir.entryList({QStringLiteral("*.jnl")}, QDir::Files, QDir::Name)) {
        QStringList lines;
        const QString text = QString::fromLatin1(readBytes(dir.filePath(name)));
        for (const QString &l : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << l.mid(l.indexOf(QStringLiteral("] ")) + 2);
        all << lines;
    }
    return all;
}

// A case run again as another account reaches them through the folders its
// parent opened for it (Unprivileged.cpp), not by their names.
QString buildPath(const QString &relative)
{
    const QString dir = qEnvironmentVariable("SETUP_TEST_BUILD_DIR", QStringLiteral(SETUP_BUILD_DIR));
    return dir + QLatin1Char('/') + relative;
}

QString sourcePath(const QString &relative)
{
    const QString dir = qEnvironmentVariable("SETUP_TEST_SOURCE_DIR", QStringLiteral(SETUP_SOURCE_DIR));
    return dir + QLatin1Char('/') + relative;
}

bool journalsHold(const QString &shared, const QString &line)
{
    for (const QStringList &lines : journalLines(shared))
        if (lines.contains(line))
            return true;
    return false;
}

std::unique_ptr<QProcess> runFrom(const QString &executable)
{
    QDir().mkpath(QFileInfo(executable).absolutePath());
    QFile::remove(executable);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), executable))
        return nullptr;
    QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    auto p = std::make_unique<QProcess>();
    p->start(executable, {QStringLiteral("60")});
    return p->waitForStarted() ? std::move(p) : nullptr;
}
