// File services: whole-file reads, writes and appends, each inside the loop
// that asks "Réessayer ?" on failure, over the whole-file read that asks
// nothing.

#include "files/clsFiles.h"
#include "files/clsFilesIntern.h"
#include "files/SafePath.h"
#include "dialogs/utlDialogs.h"
#include "util/utlStrings.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FilesIntern;

// Whatever a caller asks for, the work is one attempt, handed as a lambda to a loop that repeats
// it while it fails and the user agrees to go on, and ends in 0 or 1. A failed attempt leaves its
// wording in a Fault, from which the loop builds its question. Reads fill one buffer from a
// descriptor, replacing writes go through AtomicFile, and appends open the target itself. The text
// layer adds decoding and encoding, while the one-byte-per-character and line functions are built
// on the binary ones. Descriptors are raw, so each path closes its own before returning to the
// loop.
bool FilesIntern::ReadWholeFile(const QString &path, QByteArray &out, int &err, bool &opening)
{
    out.clear();
    err = 0;
    // Stays true until a descriptor is there, so that readAttempt can word a failed opening
    // differently from a failed read.
    opening = true;
    // The descriptor is released from its owner here, so every exit below has to close it by hand.
    const int fd = SafePath::OpenFile(path, O_RDONLY, err).release();
    if (fd < 0)
        return false;
    opening = false;
    struct stat st;
    // A folder can be opened with O_RDONLY without error, so it is turned away here with EISDIR
    // before any read.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    if (err != 0) {
        ::close(fd);
        return false;
    }
    // One byte more than announced, so that the end is seen without a copy.
    QByteArray buf;
    // A file of 100 bytes gets 101: the first read can take all 100, and the next still has room
    // for one byte, so its 0 means the end. A size of 0 still gives a buffer of one byte, which
    // the loop can double.
    buf.resize(qint64(qMax<off_t>(st.st_size, 0)) + 1);
    qint64 used = 0;
    for (;;) {
        // With no room left, read would be asked for 0 bytes and return 0, which would pass for
        // the end of the file. This happens when the file holds more than fstat announced.
        if (used == buf.size())
            buf.resize(buf.size() * 2);
        const ssize_t n = ::read(fd, buf.data() + used, size_t(buf.size() - used));
        if (n < 0) {
            // A signal came before any byte was read; nothing moved, so the same read is made
            // again.
            if (errno == EINTR)
                continue;
            // Saved before close, which may change errno.
            err = errno;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);
    // The buffer still has its spare room, at least one byte, which must not reach the caller.
    buf.truncate(used);
    // Handed over only once the read is complete; on every failure `out` stays empty, as cleared
    // at the top.
    out = std::move(buf);
    return true;
}

namespace {

// These words are shown to the user but also compared: writeTextAttempt tests the kind given by
// AtomicFile against kCreating, so changing that word on one side only would cut off the fallback
// to writing in place.
const QString kOpening = QStringLiteral("ouverture");
const QString kCreating = QStringLiteral("création");
const QString kReading = QStringLiteral("lecture");
const QString kWriting = QStringLiteral("écriture");

// What a failed attempt tells the loop: `kind` follows the label, `message` goes in the brackets.
// It has meaning only when the attempt returned false, since writeTextAttempt may fill it and
// still succeed.
struct Fault {
    QString kind;
    QString message;
};

using Attempt = std::function<bool(Fault &)>;

// 0 once an attempt succeeds, 1 when giving up. Reads check first that the
// file is there; `messErr` says whether to ask when it is not, `dispErr`
// whether to ask after an error of the file layer.
int retryLoop(const QString &label, const QString &path, bool checkExists, bool messErr,
              bool dispErr, const Attempt &attempt)
{
    for (;;) {
        // Looked at again on each turn, so a file removed while a question was on screen is
        // noticed.
        if (checkExists && !FileExists(path)) {
            if (!messErr)
                return 1;
            // A yes goes straight on to the attempt without a second look; if the file is still
            // missing, the attempt's own failure reports it.
            if (!AskRetry(QStringLiteral("Fichier ") + TrimmedPath(path)
                          + QStringLiteral(" inexistant.\r\n\r\nRéessayer ?")))
                return 1;
        }
        // A new one for each turn, so no wording is left from the failure before.
        Fault fault;
        if (attempt(fault))
            return 0;
        if (!dispErr)
            return 1;
        // For a read refused with EACCES this gives "ReadBinaryFile : erreur ouverture", then
        // "(Impossible d'ouvrir le fichier « x » : permission refusée)", then the question. The
        // labels therefore end with a space.
        if (!AskRetry(label + fault.kind + QStringLiteral("\r\n(") + fault.message
                      + QStringLiteral(")\r\nRéessayer ?")))
            return 1;
    }
}

bool readAttempt(const QString &path, QByteArray &out, Fault &fault)
{
    int err = 0;
    bool opening = false;
    if (ReadWholeFile(path, out, err, opening))
        return true;
    out.clear();
    fault.kind = opening ? kOpening : kReading;
    fault.message = FileErrorText(opening ? QStringLiteral("Impossible d'ouvrir le fichier")
                                          : QStringLiteral("Impossible de lire le fichier"),
                                  path, err);
    return false;
}

bool writeAttempt(const QString &path, const QByteArray &bytes, Fault &fault)
{
    AtomicFile file(path);
    // Each step runs only if the one before succeeded, so the kind and message read below belong
    // to the first that failed.
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    fault.kind = file.errorKind();
    fault.message = file.errorString();
    return false;
}

// Writes at absolute offsets from 0, whatever the descriptor's position, so writeInPlace can call
// it a second time on the same descriptor to put the old bytes back. On false, errno is that of
// the failing call.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        // At most 1 GiB is asked for in one call, and a short write only advances `done` by what
        // was taken. 2.5 GiB therefore needs at least three calls.
        const ssize_t n = ::pwrite(fd, bytes.constData() + done,
                                   size_t(qMin<qint64>(bytes.size() - done, 1 << 30)), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    // Cutting comes after writing: 4 bytes written over a file of 10 would otherwise leave the
    // last 6 of the old content behind.
    return ::ftruncate(fd, off_t(bytes.size())) == 0 && FilesIntern::FlushToDisk(fd) == 0;
}

// Writes over the existing file itself, as a folder that cannot take a
// temporary file allows. What it held is put back when the write fails, so
// a full disk leaves the old file rather than a part of the new one.
bool writeInPlace(const QString &path, const QByteArray &bytes, Fault &fault)
{
    int openErr = 0;
    const int fd = SafePath::OpenFile(path, O_WRONLY, openErr).release();
    struct stat st;
    // Only a regular file is written in place. Leaving here does not touch `fault`, so the user
    // sees the AtomicFile failure that led to this fallback.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    QByteArray old;
    int readErr = 0;
    bool opening = false;
    // The old content must be in memory before the first byte is overwritten. If it cannot be
    // read, the write goes on, but nothing is put back should it fail.
    const bool kept = ReadWholeFile(path, old, readErr, opening);
    bool ok = writeAll(fd, bytes);
    if (!ok) {
        // Kept before the old bytes are put back, as those calls may change errno and the message
        // must give the first reason.
        const int err = errno;
        if (kept)
            writeAll(fd, old);
        fault.kind = kWriting;
        fault.message = FileErrorText(QStringLiteral("Impossible d'écrire le fichier"), path, err);
    }
    ::close(fd);
    return ok;
}

// The text's own write empties the existing file and writes it again: its
// rights stay, and it works where the folder takes no new file.
bool writeTextAttempt(const QString &path, const QByteArray &bytes, Fault &fault)
{
    AtomicFile file(path);
    file.setKeepRights(true);
    if (file.open() && file.write(bytes) && file.commit())
        return true;
    fault.kind = file.errorKind();
    fault.message = file.errorString();
    // Only a failure to create leads to writing in place; any other kind goes back to the loop as
    // it is. The fault is filled in beforehand because writeInPlace may return without setting it.
    return fault.kind == kCreating && writeInPlace(path, bytes, fault);
}

// Opens the file for reading and writing, made when missing; -1 on failure
// with the fault filled in.
int openForAppend(const QString &path, Fault &fault)
{
    int err = 0;
    const int fd = SafePath::OpenFile(path, O_RDWR | O_CREAT, err, 0666).release();
    if (fd < 0) {
        fault.kind = kOpening;
        fault.message = FileErrorText(QStringLiteral("Impossible d'ouvrir le fichier"), path, err);
    }
    return fd;
}

bool appendBytes(int fd, const QString &path, const QByteArray &bytes, Fault &fault)
{
    // The file is opened at its start and without O_APPEND, so without this the new bytes would
    // overwrite the first ones.
    if (::lseek(fd, 0, SEEK_END) < 0) {
        fault.kind = kWriting;
        fault.message = FileErrorText(QStringLiteral("Impossible d'écrire le fichier"), path, errno);
        return false;
    }
    const char *data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(qMin<qint64>(left, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fault.kind = kWriting;
            fault.message =
                FileErrorText(QStringLiteral("Impossible d'écrire le fichier"), path, errno);
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

} // namespace

namespace FilesIntern {

// The path as the user should read it: blanks and control characters gone
// from both ends.
QString TrimmedPath(const QString &path)
{
    // For "  a.txt" followed by a line feed, b stops at 2 and e at 7, giving the 5 characters of
    // "a.txt". A path made only of blanks ends with b equal to e and gives an empty text.
    int b = 0, e = path.size();
    while (b < e && path[b].unicode() <= 32)
        ++b;
    while (e > b && path[e - 1].unicode() <= 32)
        --e;
    return path.mid(b, e - b);
}

bool AskRetry(const QString &mess)
{
    return ShowDial(mess, QStringLiteral("YN"), QStringLiteral("Y"), QStringLiteral("E"), 0,
                    QStringLiteral("CC"))
           != QLatin1String("N");
}

} // namespace FilesIntern

// ---- Raw bytes -----------------------------------------------------------------------

int GenFiles::ReadBinaryFile(const QString &CheminFichier, TBytes &Enreg, bool MessErr)
{
    // Cleared here too, because the loop can give up on a missing file before readAttempt ever
    // runs, and the caller must not find its earlier bytes.
    Enreg.clear();
    return retryLoop(QStringLiteral("ReadBinaryFile : erreur "), CheminFichier, true, MessErr,
                     DispErr, [&](Fault &f) { return readAttempt(CheminFichier, Enreg, f); });
}

int GenFiles::ReadBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                             const QString &Ext, TBytes &Enreg, bool MessErr)
{
    return ReadBinaryFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg, MessErr);
}

int GenFiles::WriteBinaryFile(const QString &CheminFichier, const TBytes &Enreg)
{
    // No existence check, since a write may make the file; the second false then plays no part.
    return retryLoop(QStringLiteral("WriteBinaryFile : erreur "), CheminFichier, false, false,
                     DispErr, [&](Fault &f) { return writeAttempt(CheminFichier, Enreg, f); });
}

int GenFiles::WriteBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                              const QString &Ext, const TBytes &Enreg)
{
    return WriteBinaryFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg);
}

int GenFiles::AppendBinaryFile(const QString &CheminFichier, const TBytes &Enreg)
{
    return retryLoop(QStringLiteral("AppendBinaryFile : erreur "), CheminFichier, false, false,
                     DispErr, [&](Fault &f) {
                         // Opened and closed within each attempt, so no descriptor is held while
                         // the question waits for its answer.
                         const int fd = openForAppend(CheminFichier, f);
                         if (fd < 0)
                             return false;
                         const bool ok = appendBytes(fd, CheminFichier, Enreg, f);
                         ::close(fd);
                         return ok;
                     });
}

int GenFiles::AppendBinaryFile(const QString &RepFichiers, const QString &NomFichier,
                               const QString &Ext, const TBytes &Enreg)
{
    return AppendBinaryFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg);
}

// ---- Text in a standard encoding ----------------------------------------------------------

QString GenFiles::ReadTextFile(const QString &CheminFichier, bool MessErr)
{
    QByteArray bytes;
    const int rc = retryLoop(QStringLiteral("ReadTextFile : erreur "), CheminFichier, true,
                             MessErr, DispErr,
                             [&](Fault &f) { return readAttempt(CheminFichier, bytes, f); });
    return rc == 0 ? DecodeText(bytes) : QString();
}

QString GenFiles::ReadTextFile(const QString &RepFichiers, const QString &NomFichier,
                               const QString &Ext, bool MessErr)
{
    return ReadTextFile(BuildPath(RepFichiers, NomFichier, Ext), MessErr);
}

int GenFiles::WriteTextFile(const QString &CheminFichier, const QString &Enreg)
{
    // Encoded once, outside the loop, so each retry writes the same bytes. The result is UTF-8
    // without a byte-order mark, whatever encoding the file had before; AppendTextFile, by
    // contrast, follows the existing one.
    const QByteArray bytes = Enreg.toUtf8();
    return retryLoop(QStringLiteral("WriteTextFile : erreur "), CheminFichier, false, false,
                     DispErr, [&](Fault &f) { return writeTextAttempt(CheminFichier, bytes, f); });
}

int GenFiles::WriteTextFile(const QString &RepFichiers, const QString &NomFichier,
                            const QString &Ext, const QString &Enreg)
{
    return WriteTextFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg);
}

int GenFiles::AppendTextFile(const QString &CheminFichier, const QString &Enreg)
{
    return retryLoop(QStringLiteral("AppendTextFile : erreur "), CheminFichier, false, false,
                     DispErr, [&](Fault &f) {
                         const int fd = openForAppend(CheminFichier, f);
                         if (fd < 0)
                             return false;
                         // The file's own encoding, from what it already holds.
                         QByteArray old;
                         int err = 0;
                         bool opening = false;
                         // Read through a second opening of the path. openForAppend has already
                         // made a missing file, so a new one reads as empty rather than failing.
                         if (!ReadWholeFile(CheminFichier, old, err, opening)) {
                             ::close(fd);
                             f.kind = kReading;
                             f.message = FileErrorText(
                                 QStringLiteral("Impossible de lire le fichier"), CheminFichier,
                                 err);
                             return false;
                         }
                         int bom = 0;
                         // A file that begins with the bytes FF FE gets the new text in UTF-16LE,
                         // so both parts stay readable under the one mark.
                         const TextEncoding enc = DetectEncoding(old, bom);
                         const bool ok =
                             appendBytes(fd, CheminFichier, EncodeText(Enreg, enc), f);
                         ::close(fd);
                         return ok;
                     });
}

int GenFiles::AppendTextFile(const QString &RepFichiers, const QString &NomFichier,
                             const QString &Ext, const QString &Enreg)
{
    return AppendTextFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg);
}

// ---- One byte per character --------------------------------------------------------------

QString GenFiles::ReadASCIIFile(const QString &CheminFichier, int &rc, bool MessErr)
{
    TBytes bytes;
    rc = ReadBinaryFile(CheminFichier, bytes, MessErr);
    return rc == 0 ? BytesToStr(bytes) : QString();
}

QString GenFiles::ReadASCIIFile(const QString &CheminFichier, bool MessErr, CryptProc Crypt)
{
    TBytes bytes;
    // Left before Crypt, which is thus never given the bytes of a failed read.
    if (ReadBinaryFile(CheminFichier, bytes, MessErr) != 0)
        return QString();
    // Reading passes 2 and WriteASCIIFile passes 1; the two values have to stay matched with what
    // the callers' functions expect. An empty Crypt leaves the bytes as read.
    if (Crypt)
        bytes = Crypt(bytes, 2);
    return BytesToStr(bytes);
}

QString GenFiles::ReadASCIIFile(const QString &RepFichiers, const QString &NomFichier,
                                const QString &Ext, bool MessErr, CryptProc Crypt)
{
    return ReadASCIIFile(BuildPath(RepFichiers, NomFichier, Ext), MessErr, std::move(Crypt));
}

int GenFiles::WriteASCIIFile(const QString &CheminFichier, const QString &Enreg, CryptProc Crypt)
{
    TBytes bytes = StrToBytes(Enreg);
    if (Crypt)
        bytes = Crypt(bytes, 1);
    return WriteBinaryFile(CheminFichier, bytes);
}

int GenFiles::WriteASCIIFile(const QString &RepFichiers, const QString &NomFichier,
                             const QString &Ext, const QString &Enreg, CryptProc Crypt)
{
    return WriteASCIIFile(BuildPath(RepFichiers, NomFichier, Ext), Enreg, std::move(Crypt));
}

int GenFiles::AppendASCIIFile(const QString &CheminFichier, const QString &Enreg)
{
    return AppendBinaryFile(CheminFichier, StrToBytes(Enreg));
}

// ---- Lines ----------------------------------------------------------------------------------

void GenFiles::TextFileToArray(const QString &CheminFichier, ArString &lignes)
{
    // A read that fails gives an empty text, hence no lines.
    QString s = ReadASCIIFile(CheminFichier, true, nullptr);
    s.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // "a\r\nb\r\n" has become "a\r\rb\r\r" and now turns into "a\rb\r", cut into "a" and "b". An
    // empty line between CR LF ends survives, since four returns become two.
    s.replace(QStringLiteral("\r\r"), QStringLiteral("\r"));
    lignes = CutElements(s, QLatin1Char('\r'));
}

void GenFiles::TextFileToList(const QString &CheminFichier, QStringList &lignes)
{
    ArString lines;
    TextFileToArray(CheminFichier, lines);
    lignes = QStringList(lines.begin(), lines.end());
}

void GenFiles::ArrayToTextFile(const QString &CheminFichier, const ArString &lignes)
{
    QString s;
    // The last line gets its line end too; TextFileToArray adds no empty element for it, so "a"
    // and "b" come back as two lines. An empty array writes an empty file.
    for (const QString &line : lignes)
        s += line + QStringLiteral("\r\n");
    WriteASCIIFile(CheminFichier, s, nullptr);
}

void GenFiles::ListToTextFile(const QString &CheminFichier, const QStringList &lignes)
{
    ArrayToTextFile(CheminFichier, ArString(lignes.begin(), lignes.end()));
}
