#pragma once
// What a folder tree holds, to prove that a run touched nothing it should
// not have: every entry below a folder with its kind, a file's content hash
// and a link's target. Links are never followed. Header only.

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>

namespace Trees {

inline QString fileHash(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("unreadable");
    QCryptographicHash h(QCryptographicHash::Sha1);
    h.addData(&f);   // streamed: a product file may be a gibibyte
    return QString::fromLatin1(h.result().toHex());
}

// Relative path → "folder", "link TARGET" or the content's hash.
inline QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> m;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo fi(it.next());
        const QString rel = QDir(root).relativeFilePath(fi.filePath());
        if (fi.isSymLink())
            m[rel] = QStringLiteral("link ") + fi.symLinkTarget();
        else if (fi.isDir())
            m[rel] = QStringLiteral("folder");
        else
            m[rel] = fileHash(fi.filePath());
    }
    return m;
}

// The entries that differ between two snapshots, each with what happened.
inline QStringList differences(const QMap<QString, QString> &before,
                               const QMap<QString, QString> &after)
{
    QStringList out;
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key()))
            out << QStringLiteral("removed ") + it.key();
        else if (after.value(it.key()) != it.value())
            out << QStringLiteral("changed ") + it.key();
    }
    for (auto it = after.begin(); it != after.end(); ++it)
        if (!before.contains(it.key()))
            out << QStringLiteral("created ") + it.key();
    return out;
}

// Runs a command line through the shell and answers its exit status.
inline int shell(const QString &command)
{
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForFinished(-1);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s: %s", qPrintable(command), p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace Trees
