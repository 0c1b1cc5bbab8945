// File services: the class family and the path operations.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"
#include "util/utlStrings.h"

#include <QMutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

using namespace FilesIntern;

// ---- Construction ------------------------------------------------------------

GenFiles::GenFiles() : Separ(QChar(0)) {}
GenFiles::~GenFiles() = default;

WinFiles::WinFiles()
{
    // Every cut and join of paths in the methods below goes by Separ, which the base class leaves
    // null; a derived class has to set it.
    Separ = QLatin1Char('\\');
    DispErr = true;
}
WinFiles::~WinFiles() = default;

MacFiles::MacFiles()
{
    Separ = QLatin1Char('/');
    DispErr = true;
}
MacFiles::~MacFiles() = default;

// ---- Shared helpers ----------------------------------------------------------

namespace {

// What the path leads to, walked as the runs walk it: a link another
// account could have made leads nowhere, and a path past the system's limit
// is looked at like any other.
bool statPath(const QString &path, struct stat &st)
{
    if (path.isEmpty())
        return false;
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd dir = SafePath::OpenParent(path, leaf, err, true);
    // An empty leaf means the path is the opened folder itself, hence ".". A link standing at the
    // leaf is looked at as a link, not followed.
    return dir.ok()
           && ::fstatat(dir.get(), leaf.isEmpty() ? "." : leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

} // namespace

bool FileExists(const QString &path)
{
    struct stat st;
    // Anything but a folder counts as a file here, pipes and devices included.
    return statPath(path, st) && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const QString &path)
{
    struct stat st;
    return statPath(path, st) && S_ISDIR(st.st_mode);
}

namespace {

struct ClockState {
    QMutex lock;
    FilesClock::Source source;
};

ClockState &clockState()
{
    static ClockState s;
    return s;
}

} // namespace

namespace FilesClock {

void setSource(Source source)
{
    QMutexLocker l(&clockState().lock);
    clockState().source = std::move(source);
}

QDateTime now()
{
    QMutexLocker l(&clockState().lock);
    // The source runs with the lock held, so it must not call now() or setSource() itself: the
    // mutex is not recursive.
    return clockState().source ? clockState().source() : QDateTime::currentDateTime();
}

} // namespace FilesClock

// Drops one separator at each end and keeps the empty elements between: "/a//b/" gives "a", "",
// "b". An empty text, or one of separators alone, gives no element at all.
QStringList FilesIntern::CutElements(const QString &text, QChar sep)
{
    QStringList out;
    bool onlySeparators = true;
    for (QChar c : text)
        if (c != sep) {
            onlySeparators = false;
            break;
        }
    if (onlySeparators)
        return out;
    const QString body = text.startsWith(sep) ? text.mid(1) : text;
    out = body.split(sep, Qt::KeepEmptyParts);
    if (body.endsWith(sep))
        out.removeLast();
    return out;
}

// ---- Cutting and joining -------------------------------------------------------

// The root of cut elements and the number of elements it takes.
static QString findRoot(const QStringList &e, QChar separ, int &k)
{
    k = 0;
    if (e.isEmpty())
        return QString();
    if (e[0] == QLatin1String("Volumes")) {
        // "/Volumes" alone names no volume; it is taken as a bare root.
        if (e.size() < 2) {
            k = 1;
            return separ + QStringLiteral("Volumes") + separ;
        }
        k = 2;
        return separ + QStringLiteral("Volumes") + separ + e[1];
    }
    // A drive such as "C:" is a root by itself; a colon anywhere in the first element is enough.
    if (e[0].contains(QLatin1Char(':'))) {
        k = 1;
        return e[0];
    }
    return QString();
}

// With '\' as Separ, "C:\a\b.tar.gz" is cut into "C:", "a" and "b.tar.gz" and gives Root "C:", Dir
// "a", Name "b.tar" and Ext "gz". The outputs are cleared first, so a path that stops early leaves
// the rest empty.
void GenFiles::SplitPath(const QString &Path, QString &Root, QString &Dir, QString &Name,
                         QString &Ext)
{
    Root.clear();
    Dir.clear();
    Name.clear();
    Ext.clear();
    const QStringList e = CutElements(Path, Separ);
    const int n = e.size();
    if (n == 0)
        return;
    int k = 0;
    Root = findRoot(e, Separ, k);
    // Nothing follows the root, so there is neither folder nor name.
    if (n < k + 1)
        return;
    Dir = e.mid(k, n - 1 - k).join(Separ);
    const QString last = e[n - 1];
    const QStringList parts = CutElements(last, QLatin1Char('.'));
    // CutElements ignores a dot at either end, so ".profile" and "notes." have a single part: the
    // whole element is the name, dots kept, and there is no extension.
    if (parts.size() <= 1) {
        Name = last;
        return;
    }
    Name = parts.mid(0, parts.size() - 1).join(QLatin1Char('.'));
    Ext = parts.last();
}

// Here the last element is not taken for a file: "/Volumes/X/a/b" gives "/Volumes/X" and "a/b".
void GenFiles::SplitPath(const QString &Path, QString &Root, QString &Dir)
{
    Root.clear();
    Dir.clear();
    const QStringList e = CutElements(Path, Separ);
    if (e.isEmpty())
        return;
    int k = 0;
    Root = findRoot(e, Separ, k);
    Dir = e.mid(k).join(Separ);
}

QString GenFiles::BuildPath(const QString &Root, const QString &Dir, const QString &Name,
                            const QString &Ext)
{
    // The separator goes in even when Root is empty, which restores the leading one that SplitPath
    // took off.
    QString r = Root + Separ + Dir;
    if (!Name.isEmpty())
        r += Separ + Name;
    if (!Ext.isEmpty())
        r += QLatin1Char('.') + Ext;
    // '|' serves as a separator independent of the platform: with '\' as Separ, a Dir of "a|b"
    // becomes "a\b". The whole result is converted, Name and Ext included.
    r.replace(QLatin1Char('|'), Separ);
    return r;
}

QString GenFiles::BuildPath(const QString &DirPath, const QString &Name, const QString &Ext)
{
    QString r = DirPath;
    // All trailing separators go, so that joining adds exactly one: "/a//" and "b" give "/a/b",
    // and "/" and "b" give "/b".
    while (!r.isEmpty() && r.endsWith(Separ))
        r.chop(1);
    if (!Name.isEmpty())
        r += Separ + Name;
    if (!Ext.isEmpty())
        r += QLatin1Char('.') + Ext;
    r.replace(QLatin1Char('|'), Separ);
    return r;
}

void GenFiles::DirPath(const QString &Path, QString &DPath)
{
    DPath = RemoveLastPathElt(Path);
}

QString GenFiles::RemoveLastPathElt(const QString &Path)
{
    const int i = Path.lastIndexOf(Separ);
    // A separator at position 0 gives an empty string, so "/a" has "" as its parent, not "/". A
    // trailing separator counts as the last cut: "/a/b/" gives "/a/b".
    return i > 0 ? Path.left(i) : QString();
}

// ---- Folders and names -----------------------------------------------------------

bool GenFiles::ValidatePath(const QString &RepFichiers)
{
    if (Separ == QLatin1Char('/') && !RepFichiers.isEmpty()) {
        // Folder by folder, each made in the one held before it.
        int err = 0;
        return SafePath::MakeFolders(RepFichiers, err).ok();
    }
    QStringList missing;
    QString p = RepFichiers;
    // Climbs from the full path to the first folder that exists, noting each missing one, deepest
    // first. The climb ends when no separator is left to cut at.
    while (!DirectoryExists(p)) {
        missing.append(p);
        const int i = p.lastIndexOf(Separ);
        if (i < 0)
            break;
        p = p.left(i);
    }
    // Backwards, since a parent must exist before its child can be made. The results of mkdir are
    // not looked at; the check on the last line decides.
    for (int j = missing.size() - 1; j >= 0; --j)
        if (!missing[j].isEmpty())
            ::mkdir(NativePath(missing[j]).constData(), 0777);  // the umask applies
    return DirectoryExists(RepFichiers);
}

QString GenFiles::UniqueFileName(const QString &RacNom, const QString &Ext, int Cpos, int Lg)
{
    QString s = FilesClock::now().toString(QStringLiteral("yyMMddHHmmsszzz"));
    // The stamp has 15 digits. Cpos drops digits from the front and Lg then limits what is left:
    // 240305143022123 with Cpos 6 and Lg 6 gives 143022, the time without the date. Zero or less
    // means no cut.
    if (Cpos > 0)
        s = s.mid(Cpos);
    if (Lg > 0)
        s = s.left(Lg);
    QString r = RacNom + s;
    if (!Ext.isEmpty())
        r += QLatin1Char('.') + Ext;
    return r;
}

// Gives the highest number of the series plus one, without filling gaps and without the extension.
// For Root "S" and Ext "txt", the files S1.txt and S12.txt are joined as "S1.txt|S12.txt|",
// stripped to "1|12|", and the result is "S13". With no file found it is "S1".
QString GenFiles::NextFileName(const QString &RepFichiers, const QString &Root,
                               const QString &Ext)
{
    const QString pattern = Root + QStringLiteral("*.") + Ext;
    QString joined;
    int count = 0;
    for (const SearchEntry &e : FolderSearch(RepFichiers, pattern)) {
        // "." and ".." are no members of any series.
        if (e.name == QLatin1String(".") || e.name == QLatin1String(".."))
            continue;
        joined += e.name + QLatin1Char('|');
        ++count;
    }
    if (!Root.isEmpty())
        joined.remove(Root);
    joined.remove(QLatin1Char('.') + Ext);
    const QStringList fields = joined.split(QLatin1Char('|'));
    qint64 max = 0;
    // The closing '|' leaves an empty field at the end of the split; stopping at count keeps it
    // out.
    for (int i = 0; i < count && i < fields.size(); ++i) {
        const qint64 v = StrToInteger(fields[i]);
        if (i == 0 || v > max)
            max = v;
    }
    return Root + QString::number(max + 1);
}
