/*
 * Helpers that cut a fuzz input into fields, give a run its scratch folder, and record a folder
 * tree as a map that can be compared with another. The recording recurses through `walk`, which
 * carries the fixed base apart from the growing relative path, so that two trees in different
 * places yield equal keys. A failed check ends the process at once.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fuzz {

void fail(const char *what, const char *file, int line, const QString &detail)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n  %s\n", file, line, what,
                 detail.toUtf8().constData());
    std::fflush(stderr);
    // Aborting runs no static destructors, so the scratch folder stays on disk after a failed
    // check.
    std::abort();
}

Input::Input(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    m_mode = data[0];
    m_rest = QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    // Adjacent NULs keep their empty field: "a", NUL, NUL, "b" gives three. A lone mode byte still
    // gives one empty field, while an empty input has none.
    m_fields = m_rest.split('\0');
}

QString text(const QByteArray &bytes, bool utf8)
{
    return utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

QString scratchFolder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/setup-fuzz-XXXXXX"));
    if (!dir.isValid())
        fail("scratch folder", __FILE__, __LINE__, dir.errorString());
    return dir.path();
}

namespace {

void walk(const QByteArray &base, const QByteArray &rel, QMap<QString, QByteArray> &out)
{
    const QByteArray here = rel.isEmpty() ? base : base + '/' + rel;
    DIR *d = ::opendir(here.constData());
    if (!d)
        return;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        // With base "/t", rel "a" and name "b", the key is "a/b" and the path examined "/t/a/b".
        const QByteArray childRel = rel.isEmpty() ? name : rel + '/' + name;
        const QByteArray child = base + '/' + childRel;
        struct stat st;
        if (::lstat(child.constData(), &st) != 0)
            continue;
        const QString key = QFile::decodeName(childRel);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(child.constData(), target, sizeof target);
            // `readlink` adds no terminator, so the length comes from n; a failure leaves a bare
            // "L".
            out[key] = "L" + QByteArray(target, n < 0 ? 0 : qsizetype(n));
        } else if (S_ISDIR(st.st_mode)) {
            out[key] = "D";
            walk(base, childRel, out);
        } else if (S_ISREG(st.st_mode)) {
            out[key] = "F" + readFile(QFile::decodeName(child));
        } else {
            out[key] = "?";
        }
    }
    ::closedir(d);
}

} // namespace

QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> out;
    walk(QFile::encodeName(folder), QByteArray(), out);
    return out;
}

void removeTree(const QString &folder)
{
    // QDir::removeRecursively removes links as links.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QDir(folder).removeRecursively();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Empty bytes succeed too, leaving an empty file.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace Fuzz
