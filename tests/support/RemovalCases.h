#pragma once
// Projects folders that a removal must refuse to delete, and the two it may
// delete, as one table for every way a removal is started. A case's folder
// is written with "ROOT" for SETUP_ROOT and "BOX" for the test's own
// folder; a folder given without either is the machine's own, which a test
// never fills and checks only for the refusal, as an account that could
// not delete it anyway.

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace RemovalCases {

enum Kind {
    Foreign,    // never a projects folder of anybody's choosing: refused up front too
    Unfilled,   // holds nothing the projects part puts there: refused at removal only
    Allowed,    // the product's: deleted
};

// The home folder of another account of the user database that exists on
// this machine, one among the users' homes when there is one (not a system
// folder that some account calls its home); "" when there is none.
inline QString otherAccountHome()
{
    QString found;
    setpwent();
    while (const passwd *pw = getpwent()) {
        const QString home = QFile::decodeName(pw->pw_dir);
        if (pw->pw_uid == ::getuid() || home.size() < 2 || !QFileInfo(home).isDir()
            || home.startsWith(QLatin1String("/nonexistent")))
            continue;
        const bool usersHome = home.startsWith(QLatin1String("/home/"))
                               || home.startsWith(QLatin1String("/Users/"));
        if (found.isEmpty() || usersHome)
            found = home;
        if (usersHome)
            break;
    }
    endpwent();
    return found;
}

// The columns: the folder, its kind, and the files a test puts there first
// (none for the machine's own folders).
inline void addColumns()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("files");
}

// Every case, or those refused up front only.
inline void addRows(bool foreignOnly = false)
{
    const auto row = [foreignOnly](const char *name, const QString &dir, Kind kind,
                                   const QStringList &files) {
        if (!foreignOnly || kind == Foreign)
            QTest::newRow(name) << dir << int(kind) << files;
    };
    const QStringList other{QStringLiteral("OtherApp/db.sqlite"), QStringLiteral("notes.txt")};
    row("shared folder", "ROOT/Users/Shared", Foreign, other);
    row("another program's folder in the shared folder",
        "ROOT/Users/Shared/OtherApp", Unfilled, QStringList{QStringLiteral("db.sqlite")});
    row("ssh settings, look-alike",
        "ROOT/etc/ssh", Foreign, QStringList{QStringLiteral("sshd_config")});
    row("local programs, look-alike",
        "ROOT/usr/local", Foreign, QStringList{QStringLiteral("bin/outil")});
    row("system state, look-alike",
        "ROOT/var/lib/base", Foreign, QStringList{QStringLiteral("Projets/a.prj")});
    row("Library, look-alike",
        "ROOT/Library/Preferences", Foreign, QStringList{QStringLiteral("Projets/a.prj")});
    row("System, look-alike",
        "ROOT/System/Library", Foreign, QStringList{QStringLiteral("Reference/b.ref")});
    row("private, look-alike",
        "ROOT/private/var/db", Foreign, QStringList{QStringLiteral("Tarvello.ini")});
    row("another application",
        "ROOT/Applications/Autre.app", Foreign, QStringList{QStringLiteral("Contents/MacOS/Autre")});
    row("a folder of the applications folder",
        "ROOT/Applications/Utilitaires", Foreign, QStringList{QStringLiteral("Projets/a.prj")});
    row("a folder that never held projects",
        "BOX/Documents", Unfilled, QStringList{QStringLiteral("lettre.txt")});
    // A minimal system may have no /etc/ssh; its look-alike above stands for it.
    if (QFileInfo(QStringLiteral("/etc/ssh")).isDir())
        row("/etc/ssh", "/etc/ssh", Foreign, QStringList());
    row("/usr/local", "/usr/local", Foreign, QStringList());
    row("/var/lib", "/var/lib", Foreign, QStringList());
    const QString home = otherAccountHome();
    if (!home.isEmpty()) {
        row("another account's home", home, Foreign, QStringList());
        row("the folder holding it", QFileInfo(home).absolutePath(), Foreign, QStringList());
    }
    row("the default projects folder",
        "ROOT/Users/Shared/Tarvello", Allowed, QStringList{QStringLiteral("Projets/mien.prj")});
    row("a folder chosen on the directory page",
        "BOX/Mes projets", Allowed, QStringList{QStringLiteral("Projets/mien.prj")});
}

// What the projects part puts in a folder, in the sample product.
inline bool holdsProjects(const QString &dir)
{
    for (const char *name : {"Projets", "Reference", "Tarvello.ini"})
        if (QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name)))
            return true;
    return false;
}

inline QString expand(QString dir, const QString &root, const QString &box)
{
    return dir.replace(QLatin1String("ROOT"), root).replace(QLatin1String("BOX"), box);
}

// The machine's own folders are neither filled nor emptied by a test.
inline bool machineFolder(const QString &pattern)
{
    return !pattern.startsWith(QLatin1String("ROOT")) && !pattern.startsWith(QLatin1String("BOX"));
}

// A word for sh, whatever it holds.
inline QString shellQuoted(QString text)
{
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Every entry below the folder with its size and change time, but those in
// `skip` (the installer's own data folder, which the run writes to).
inline QStringList treeListing(const QString &dir, const QString &skip = QString())
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        if (!skip.isEmpty() && (fi.filePath() == skip || fi.filePath().startsWith(skip + QLatin1Char('/'))))
            continue;
        entries << fi.filePath() + QLatin1Char(' ') + QString::number(fi.size()) + QLatin1Char(' ')
                       + fi.metadataChangeTime().toString(Qt::ISODateWithMs);
    }
    entries.sort();
    return entries;
}

} // namespace RemovalCases
