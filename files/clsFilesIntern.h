#pragma once
// Helpers shared by the file services' own sources; not for other units.

#include <QByteArray>
#include <QChar>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <fcntl.h>
#include <sys/types.h>
#include <vector>

namespace FilesIntern {

// The elements of `text` cut at `sep`: one leading separator is dropped, a
// trailing one adds no empty element, and a text made only of separators
// (or empty) has none.
QStringList CutElements(const QString &text, QChar sep);

// One entry of a folder search with its attributes.
struct SearchEntry {
    QString name;
    bool directory = false;  // a folder, or a link to one
    bool symlink = false;
    bool readOnly = false;
    bool hidden = false;     // begins with "." and is at least four long
    bool plainFolder() const { return directory && !symlink && !readOnly && !hidden; }
};

// "*" any run of characters, "?" exactly one; everything else, itself.
bool WildMatch(const QString &pattern, const QString &name);

// The entries of the folder `dir` whose names match `namePattern`, "." and
// ".." included when they match, sorted by name. Empty when the folder
// cannot be read.
QVector<SearchEntry> FolderSearch(const QString &dir, const QString &namePattern);

// Reads a whole file without asking anything (clsFilesIO.cpp); false with
// `err` set to the failing errno and `opening` telling which step failed.
bool ReadWholeFile(const QString &path, QByteArray &out, int &err, bool &opening);

// Text decoding of the text files: a byte-order mark chooses the encoding,
// else UTF-8 when valid, else the locale's 8-bit code page.
enum class TextEncoding { Utf8, Utf16LE, Utf16BE, CodePage };
TextEncoding DetectEncoding(const QByteArray &bytes, int &bomLength);
QString DecodeText(const QByteArray &bytes);
QByteArray EncodeText(const QString &text, TextEncoding encoding);

// ---- The calls that differ from one system to the next: files/platform/,
// one source per system.

// Asks for what was written to `fd` to be on the disk itself, past the
// drive's own cache where the system can ask that (macOS's F_FULLFSYNC; a
// volume that refuses it gets a plain fsync). 0, or -1 with errno set.
int FlushToDisk(int fd);

// Where the system can put a whole file system on the disk in one call
// (Linux's syncfs), a folder of thousands of new files is flushed with it:
// one fsync per file costs several times the writing. Elsewhere false, and
// each file is flushed on its own.
extern const bool WholeFileSystemFlush;
// Everything written to the file system that holds `fd`, on the disk; only
// where WholeFileSystemFlush. 0, or -1 with errno.
int FlushFileSystem(int fd);

// Where files are flushed with their whole file system: starts writing what
// was written to `fd` to the disk without waiting, so that the flush at the
// end finds most of it done. Best effort.
void StartWriteback(int fd);

// Asks for the memory [p, p + bytes) to be backed by huge pages where the
// system has them (Linux's transparent huge pages); elsewhere nothing.
void AdviseHugePages(void *p, size_t bytes);

// The system may forget the cached bytes of the file open at `fd`, which
// is about to go: freeing them now, while there is other work to wait for,
// makes its removal cheaper later. Changes nothing of the file; best effort.
void ForgetCachedBytes(int fd);

// Renames `from` to `to` in the folder `dfd`, unless something stands at
// `to`. 0, or -1 with errno (EEXIST when something does).
int RenameNoReplace(int dfd, const QByteArray &from, const QByteArray &to);
// The same where the system's own call is missing: looked at, then renamed.
int RenameNoReplaceByHand(int dfd, const QByteArray &from, const QByteArray &to);

// Puts the finished file `temp` in place of `leaf` in the folder `dfd`, in
// one step: the name holds one whole file at every moment. 0, or -1 with
// errno.
int ReplaceFileAt(int dfd, const QByteArray &temp, const QByteArray &leaf);

// Exchanges two entries in one step. 0, or -1 with errno (EINVAL, ENOSYS or
// ENOTSUP where the file system cannot).
int ExchangeAt(int fromDfd, const QByteArray &from, int toDfd, const QByteArray &to);

// ---- Folder listings (SafePath.cpp), paths as shown and the retry question
// (clsFilesIO.cpp)

// One entry of a folder's listing, with the kind the listing gives (S_IFDIR,
// S_IFREG, S_IFLNK...; 0 where the file system does not say), so that a walk
// over thousands of files needs no status of each.
struct Listed {
    QByteArray name;
    mode_t kind = 0;
};
// The entries of the open folder `dfd`, "." and ".." left out; false with
// errno when it cannot be read whole. Every walk, listing and removal of the
// file services reads folders through this.
bool ListFolder(int dfd, std::vector<Listed> &out);
// The folder `name` of the open folder `dfd`, opened for reading, never
// through a link: a descriptor, or -1 with errno.
inline int OpenSubfolder(int dfd, const QByteArray &name)
{
    return ::openat(dfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

inline QByteArray NativePath(const QString &path) { return QFile::encodeName(path); }

// The path as the user should read it: blanks and control characters gone
// from both ends.
QString TrimmedPath(const QString &path);

// Asks the retry question `mess`; true unless the answer is "Non".
bool AskRetry(const QString &mess);

// ---- Temporary names and leftovers (clsFilesTempNames.cpp)

// Temporary names, of whole-file writes, unpacks and staging folders alike:
// ".~", the start of the target's name, the writing process's token, a
// random part, ".tmp". The token names a lock file that the writer holds
// locked (flock) for its whole life, so a name is known to be a leftover as
// soon as its writer is gone, whatever became of its process number. A run
// killed half-way leaves such names behind; the next write of the same file,
// or the next unpack into the folder, takes them away.
QByteArray TempName(const QByteArray &leaf);
// Whether `name` is a temporary name whose writer is gone; for the target
// `leaf` only, unless `leaf` is empty.
bool IsLeftover(const QByteArray &name, const QByteArray &leaf = QByteArray());
// Removes what IsLeftover names in the folder `dfd`: files, links, and
// folders with all they hold; never follows a link.
void RemoveLeftovers(int dfd, const QByteArray &leaf = QByteArray());
// Removes the entry `name` of the folder `dfd` (clsFilesRemoveTree.cpp), a
// folder with everything below it, never following a link. False with errno
// on failure. With `workers` over 1, the folders are first emptied of their
// files on that many threads.
bool RemoveTreeAt(int dfd, const QByteArray &name, int workers = 1);
// Takes away the lock files of writers that are gone.
void RemoveDeadWriterLocks();

} // namespace FilesIntern
