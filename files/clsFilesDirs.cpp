// File services: folder search, listings, removal and copies.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"
#include "dialogs/utlDialogs.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

// ---- Folder search --------------------------------------------------------------------

bool FilesIntern::WildMatch(const QString &pattern, const QString &name)
{
    // Greedy matching that remembers one star only. "*" stands for any run of characters, even
    // none, and "?" for exactly one; the case counts. A dot is an ordinary character, so "*.*"
    // matches only names that hold one.
    int p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])
            && pattern[p] != QLatin1Char('*')) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            // The star first takes nothing; where it stands and where the name was are kept for a
            // later retry.
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            // On a mismatch the last star takes one more character and the rest of the pattern
            // starts again. With "*.txt" on "a.b.txt", the first dot matches, "b" fails against
            // "t", and the star grows until it covers "a.b". Earlier stars need no retry, since
            // the last one can absorb whatever they would.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up: only stars, which may match nothing, can be left in the pattern.
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QVector<SearchEntry> FilesIntern::FolderSearch(const QString &dir, const QString &namePattern)
{
    QVector<SearchEntry> out;
    int err = 0;
    const SafePath::Fd folder = SafePath::OpenFolder(dir.isEmpty() ? QStringLiteral(".") : dir, err);
    std::vector<Listed> listed;
    // A listing that broke off midway is still used for the entries it gave. A folder that cannot
    // be opened gives an empty result, which callers cannot tell from one without a match.
    if (!folder.ok() || (!ListFolder(folder.get(), listed) && listed.empty()))
        return out;
    const int dfd = folder.get();
    for (const Listed &l : listed) {
        SearchEntry e;
        // The decoded name serves for matching and for the result; the system calls below keep the
        // raw bytes, which decoding might not give back exactly.
        e.name = QFile::decodeName(l.name);
        if (!WildMatch(namePattern, e.name))
            continue;
        struct stat st;
        // A kind of 0 means the listing gave no type, so the entry itself is looked at; otherwise
        // that call is saved.
        e.symlink = l.kind == S_IFLNK
                    || (l.kind == 0 && ::fstatat(dfd, l.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISLNK(st.st_mode));
        // Flags of 0 make this call follow a link, so a link to a folder is marked both symlink
        // and directory, while a dangling one is only a symlink.
        e.directory = l.kind == S_IFDIR
                      || ((l.kind == 0 || e.symlink) && ::fstatat(dfd, l.name.constData(), &st, 0) == 0
                          && S_ISDIR(st.st_mode));
        e.readOnly = ::faccessat(dfd, l.name.constData(), W_OK, 0) != 0;
        // The length counts the dot: ".git" (4) is hidden, ".ab" (3) is not.
        e.hidden = e.name.startsWith(QLatin1Char('.')) && e.name.size() >= 4;
        out.append(e);
    }
    // "." and "..", which the listing leaves out, where they match.
    for (const char *dot : {".", ".."}) {
        SearchEntry e;
        e.name = QString::fromLatin1(dot);
        if (!WildMatch(namePattern, e.name))
            continue;
        e.directory = true;
        e.readOnly = ::faccessat(dfd, dot, W_OK, 0) != 0;
        out.append(e);
    }
    // The system lists entries in no set order; sorting gives callers a stable one, by character
    // code, so "B" comes before "a".
    std::sort(out.begin(), out.end(),
              [](const SearchEntry &a, const SearchEntry &b) { return a.name < b.name; });
    return out;
}

// The folder and the name pattern of a search written as one path.
static QVector<SearchEntry> search(const QString &full, QChar separ)
{
    const int i = full.lastIndexOf(separ);
    if (i < 0)
        return FolderSearch(QString(), full);
    return FolderSearch(i == 0 ? QString(separ) : full.left(i), full.mid(i + 1));
}

static bool isDotOrDotDot(const QString &name)
{
    return name == QLatin1String(".") || name == QLatin1String("..");
}

QStringList GenFiles::FilesList(const QString &RepFichiers, const QString &Modele,
                                const QString &RegExp)
{
    QStringList list;
    for (const SearchEntry &e : search(RepFichiers + Separ + Modele, Separ))
        if (!e.plainFolder() && !isDotOrDotDot(e.name))
            list.append(e.name);
    if (!RegExp.isEmpty()) {
        // A pattern that does not compile keeps nothing.
        const QRegularExpression re(RegExp);
        // Going backwards keeps the indexes still to visit valid after a removal.
        for (int i = list.size() - 1; i >= 0; --i) {
            bool found = false;
            if (re.isValid()) {
                auto it = re.globalMatch(list[i]);
                // The expression may match anywhere in the name, but an empty match does not
                // count: "a*" drops "bbb".
                while (!found && it.hasNext())
                    found = it.next().capturedLength(0) > 0;
            }
            if (!found)
                list.removeAt(i);
        }
    }
    return list;
}

QStringList GenFiles::DirList(const QString &RepFichiers)
{
    QStringList list;
    for (const SearchEntry &e : search(RepFichiers + Separ + QStringLiteral("*"), Separ))
        if (e.plainFolder() && !isDotOrDotDot(e.name))
            list.append(e.name);
    return list;
}

// The base class never reports a folder as empty; the platform classes give the real answer.
bool GenFiles::DirEmpty(const QString &)
{
    return false;
}

bool WinFiles::DirEmpty(const QString &RepFichiers)
{
    return DirList(RepFichiers).isEmpty()
           && FilesList(RepFichiers, QStringLiteral("*.*"), QString()).isEmpty();
}

bool MacFiles::DirEmpty(const QString &RepFichiers)
{
    if (!DirList(RepFichiers).isEmpty())
        return false;
    QStringList files = FilesList(RepFichiers, QStringLiteral("*.*"), QString());
    files.removeOne(QStringLiteral(".DS_Store"));  // the Finder's own file
    return files.isEmpty();
}

// ---- Removal ------------------------------------------------------------------------------

int GenFiles::RemoveFile(const QString &Path)
{
    if (Path.isEmpty() || !FileExists(Path))
        return -1;
    int err = 0;
    QByteArray leaf;
    // The last element is not followed, so a link to a file is removed itself and its target
    // stays.
    const SafePath::Fd dir = SafePath::OpenParent(Path, leaf, err);
    return dir.ok() && !leaf.isEmpty() && ::unlinkat(dir.get(), leaf.constData(), 0) == 0 ? 0 : 1;
}

int GenFiles::RemoveFiles(const QString &Dir, const QString &Filter)
{
    // An empty folder would search the root of the disk.
    if (Dir.isEmpty())
        return 0;
    // The list is complete before the first removal. A file that cannot be removed does not stop
    // the others, nor change the result.
    for (const QString &name : FilesList(Dir, Filter, QString()))
        RemoveFile(Dir + Separ + name);
    return 0;
}

int GenFiles::RemoveDir(const QString &Dir)
{
    if (Dir.isEmpty() || !DirectoryExists(Dir))
        return 1;
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd dir = SafePath::OpenParent(Dir, leaf, err);
    if (dir.ok() && !leaf.isEmpty())
        ::unlinkat(dir.get(), leaf.constData(), AT_REMOVEDIR);
    // The result comes from looking again, not from the removal call, which only takes away an
    // empty folder.
    return DirectoryExists(Dir) ? 1 : 0;
}

int GenFiles::RemoveDirFiles(const QString &Dir)
{
    if (Dir.isEmpty() || !DirectoryExists(Dir))
        return 1;
    int err = 0;
    QByteArray leaf;
    const SafePath::Fd dir = SafePath::OpenParent(Dir, leaf, err);
    // The root of the disk is never a folder the installer may empty.
    if (!dir.ok() || leaf.isEmpty())
        return 1;
    // A link is removed as a link, never followed.
    RemoveTreeAt(dir.get(), leaf);
    return 0;
}

// ---- Copies -----------------------------------------------------------------------------------

int GenFiles::CopyFile(const QString &OrgPath, const QString &DestPath, bool Check)
{
    if (!FileExists(OrgPath))
        return 1;
    TBytes bytes;
    // A read given up holds nothing: writing it would empty the copy.
    if (ReadBinaryFile(OrgPath, bytes, true) != 0)
        return 1;
    // Without Check the write alone decides. With it, the copy read back decides: 0 when the bytes
    // are equal, 2 when they differ.
    const bool written = WriteBinaryFile(DestPath, bytes) == 0;
    if (!Check)
        return written ? 0 : 1;
    TBytes copy;
    ReadBinaryFile(DestPath, copy, false);
    return copy == bytes ? 0 : 2;
}

int GenFiles::CopyFiles(const QString &OrgDir, const QString &DestDir, const QString &Filter,
                        bool Check)
{
    int code = 0;
    // Copying goes on after a failure and the highest code is kept: 0, 2, 1 gives 2.
    for (const QString &name : FilesList(OrgDir, Filter, QString()))
        code = qMax(code, CopyFile(OrgDir + Separ + name, DestDir + Separ + name, Check));
    return code;
}

int GenFiles::CopyDirFiles(const QString &OrgDir, const QString &DestDir, bool Check)
{
    if (!ValidatePath(DestDir))
        return 1;
    const QStringList folders = DirList(OrgDir);
    const QStringList files = FilesList(OrgDir, QStringLiteral("*.*"), QString());
    // The codes are added up through the whole tree, so only 0 has a clear meaning: a 3 may be one
    // failed copy (1) and one that differs (2).
    int sum = 0;
    for (const QString &name : files)
        sum += CopyFile(BuildPath(OrgDir, name, QString()), BuildPath(DestDir, name, QString()),
                        Check);
    // BuildPath turns the "|" into the platform's separator; the paths must go through it before
    // any other call.
    for (const QString &name : folders)
        sum += CopyDirFiles(BuildPath(OrgDir + QLatin1Char('|') + name, QString(), QString()),
                            BuildPath(DestDir + QLatin1Char('|') + name, QString(), QString()),
                            Check);
    return sum;
}

int GenFiles::CopyApp(const QString &OrgPath, const QString &DestPath)
{
    // "src/." copies the folder's content with BSD and GNU cp alike.
    return RunShell(QStringLiteral("cp -R -- ") + ShellQuote(OrgPath + QStringLiteral("/."))
                    + QLatin1Char(' ') + ShellQuote(DestPath));
}

// With no path or no file there, nothing is asked. Otherwise only the answer "Y" allows the
// replacement.
bool GenFiles::AllowFileCreation(const QString &Path, const QString &cpl)
{
    if (Path.isEmpty() || !FileExists(Path))
        return true;
    const QString x = cpl.isEmpty() ? QString() : cpl + QLatin1Char(' ');
    return ShowDial(QStringLiteral("Attention : le fichier ") + Path + x
                        + QStringLiteral(" existe déjà.\r\nVoulez-vous le remplacer ?"),
                    QStringLiteral("YN"), QStringLiteral("N"), QStringLiteral("W"), 0,
                    QStringLiteral("CC"))
           == QLatin1String("Y");
}
