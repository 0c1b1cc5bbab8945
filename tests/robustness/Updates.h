#pragma once
// An update of an installation from version 1 to version 2 of a product of a
// few hundred files, with a framework whose Versions/Current moves from A to
// B, and what each bundle may be at any moment of it: the whole old one or
// the whole new one. Header only.

#include "support/SampleProduct.h"
#include "support/Sandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Updates {

// Relative path → kind, mode, size, content hash or link target; links are
// never followed.
inline QMap<QString, QString> manifest(const QString &root)
{
    QMap<QString, QString> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0)
            continue;
        const QString mode = QString::number(st.st_mode & 07777, 8);
        QString v;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(native.constData(), target, sizeof target);
            v = QStringLiteral("link -> ") + QFile::decodeName(QByteArray(target, n > 0 ? int(n) : 0));
        } else if (S_ISDIR(st.st_mode)) {
            v = QStringLiteral("folder ") + mode;
        } else if (S_ISREG(st.st_mode)) {
            QFile f(path);
            QCryptographicHash h(QCryptographicHash::Sha1);
            if (f.open(QIODevice::ReadOnly))
                h.addData(&f);
            v = QStringLiteral("file %1 %2 %3").arg(mode).arg(st.st_size).arg(QString::fromLatin1(h.result().toHex()));
        } else {
            v = QStringLiteral("other");
        }
        m.insert(QDir(root).relativeFilePath(path), v);
    }
    return m;
}

// The entries below a folder, relative and sorted, to compare exactly.
inline QStringList listing(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// The whole new bundle after an update: the new tree, the help folder
// `help` exactly the new one, and the old entries whose place is free (their
// parent is a folder there and the new tree lacks them).
inline QMap<QString, QString> updated(const QMap<QString, QString> &old, const QMap<QString, QString> &fresh,
                                      const QString &help = QString())
{
    QMap<QString, QString> out = fresh;
    for (auto it = old.begin(); it != old.end(); ++it) {   // parents come first
        const QString &p = it.key();
        if (out.contains(p) || (!help.isEmpty() && (p == help || p.startsWith(help + QLatin1Char('/')))))
            continue;
        const int slash = p.lastIndexOf(QLatin1Char('/'));
        if (slash < 0 || out.value(p.left(slash)).startsWith(QLatin1String("folder ")))
            out.insert(p, it.value());
    }
    return out;
}

// What differs between two manifests, for a failure's message.
inline QString differences(const QMap<QString, QString> &want, const QMap<QString, QString> &got)
{
    QStringList out;
    for (auto it = want.begin(); it != want.end(); ++it)
        if (!got.contains(it.key()))
            out << QStringLiteral("missing ") + it.key();
        else if (got.value(it.key()) != it.value())
            out << QStringLiteral("changed ") + it.key();
    for (auto it = got.begin(); it != got.end(); ++it)
        if (!want.contains(it.key()))
            out << QStringLiteral("extra ") + it.key();
    if (out.size() > 6)
        out = out.mid(0, 6) << QStringLiteral("… (%1 in all)").arg(out.size());
    return out.join(QStringLiteral(", "));
}

inline QByteArray filler(int size, int seed)
{
    QByteArray b;
    b.reserve(size + 64);
    for (int i = 0; b.size() < size; ++i)
        b += "ligne " + QByteArray::number(seed * 7919 + i * 104729) + " du produit\n";
    b.truncate(size);
    return b;
}

inline void put(const QString &path, const QByteArray &bytes, bool executable = false)
{
    writeBytes(path, bytes);
    if (executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Version 1 or 2 of the product in prog1, prog2, aide and data below `root`:
// 380 files and the framework's links. Version 2 changes ten files (six
// rewritten, two gone, two new) and points Versions/Current at B.
inline void writeProduct(const QString &root, int version)
{
    const QString p1 = root + QStringLiteral("/prog1/Contents/");
    const QByteArray v = QByteArray::number(version);
    put(p1 + "Info.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    put(p1 + "MacOS/Tarvello", "#!/bin/sh\necho Tarvello " + v + "\n", true);
    for (int i = 0; i < 240; ++i) {
        const bool changed = i == 0 || i == 50;
        put(p1 + QStringLiteral("Resources/lot %1/f%2.bin").arg(i / 20, 2, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')),
            filler(i % 9 == 0 ? 60000 : 1500 + 37 * i, changed ? i + 1000 * version : i));
    }
    put(p1 + (version == 1 ? "Resources/lot 03/ancien.dat" : "Resources/lot 04/nouveau.dat"), "module " + v + "\n");
    const QString fw = p1 + QStringLiteral("Frameworks/Noyau.framework/");
    for (const char *ab : {"A", "B"}) {
        const QString dir = fw + QStringLiteral("Versions/") + QLatin1String(ab) + QLatin1Char('/');
        put(dir + "Noyau", filler(40000, ab[0]), true);
        for (int i = 0; i < 20; ++i)
            put(dir + QStringLiteral("Resources/r%1.txt").arg(i, 2, 10, QLatin1Char('0')), filler(900, ab[0] * 100 + i));
    }
    QFile::link(version == 1 ? QStringLiteral("A") : QStringLiteral("B"), fw + QStringLiteral("Versions/Current"));
    QFile::link(QStringLiteral("Versions/Current/Noyau"), fw + QStringLiteral("Noyau"));
    QFile::link(QStringLiteral("Versions/Current/Resources"), fw + QStringLiteral("Resources"));

    const QString p2 = root + QStringLiteral("/prog2/Contents/");
    put(p2 + "Info.plist", "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    put(p2 + "MacOS/Tarvhelp", "#!/bin/sh\necho Tarvhelp " + v + "\n", true);
    for (int i = 0; i < 20; ++i)
        put(p2 + QStringLiteral("Resources/h%1.txt").arg(i, 2, 10, QLatin1Char('0')), filler(1200, 300 + i));

    const QString aide = root + QStringLiteral("/aide/");
    put(aide + "index.html", "<html>aide " + v + "</html>\n");
    put(aide + (version == 1 ? "page v1.html" : "pages/nouveautés v2.html"), "page " + v + "\n");
    for (int i = 0; i < 80; ++i)
        put(aide + QStringLiteral("pages/p%1.html").arg(i, 2, 10, QLatin1Char('0')), filler(2500, 500 + i));

    const QString data = root + QStringLiteral("/data/");
    put(data + "Tarvello.ini", SampleIni);
    for (int i = 0; i < 10; ++i)
        put(data + QStringLiteral("Projets/Exemple %1.prj").arg(i),
            filler(3000, i == 0 ? 700 + version : 700 + 10 * i));
    for (int i = 0; i < 5; ++i)
        put(data + QStringLiteral("Reference/Modèle %1.ref").arg(i), filler(2000, 800 + i));
}

// The product folder `Tarvello.app`, its help folder and the help bundle,
// relative to the applications folder.
inline const QStringList &bundles()
{
    static const QStringList b{QStringLiteral("Tarvello.app"), QStringLiteral("Tarvhelp.app")};
    return b;
}
inline QString helpFolder(const QString &bundle)
{
    return bundle == QLatin1String("Tarvello.app") ? QStringLiteral("Contents/Aide") : QString();
}

// A tmpfs on a folder for the life of the object.
class Tmpfs {
public:
    explicit Tmpfs(const QString &dir) : m_dir(dir) {}
    ~Tmpfs()
    {
        if (m_mounted)
            QProcess::execute("umount", {"-l", m_dir});
    }
    Tmpfs(const Tmpfs &) = delete;
    Tmpfs &operator=(const Tmpfs &) = delete;

    bool mount(const QString &options)
    {
        m_mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", options, "tmpfs", m_dir}) == 0;
        return m_mounted;
    }
    bool remount(const QString &options)
    {
        return QProcess::execute("mount", {"-o", "remount," + options, m_dir}) == 0;
    }
    // Bytes and inodes in use.
    qint64 usedBytes() const { return stat().first; }
    qint64 usedInodes() const { return stat().second; }

private:
    QPair<qint64, qint64> stat() const
    {
        struct statvfs v;
        if (::statvfs(QFile::encodeName(m_dir).constData(), &v) != 0)
            return {0, 0};
        return {qint64(v.f_blocks - v.f_bfree) * qint64(v.f_frsize), qint64(v.f_files - v.f_ffree)};
    }
    QString m_dir;
    bool m_mounted = false;
};

} // namespace Updates
