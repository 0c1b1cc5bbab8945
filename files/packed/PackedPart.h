#pragma once
// Packed parts: a folder tree stored as a zip archive written in upper-case
// hexadecimal text, two digits per byte, nothing else in the file.
//
// The engine streams the text in both directions (the text is never held
// whole, in 16-bit characters or otherwise), deflates and inflates on worker
// threads that it joins before returning, and shows nothing: it reports what
// went wrong, and the file services turn that into a message for the user.
//
// A part is untrusted input. Before anything is replaced in the destination
// the whole part is checked: the digits, the archive's structure, every
// entry's name and kind, the folders already there. Most entries are then
// written straight under their own names, in folders nobody looks into yet:
// the whole destination when it is new and empty (`fresh`), else each
// top-level folder new to it, made under a temporary name and renamed once
// complete. Only an entry that replaces a file, or joins a folder already
// there, is written under a temporary name beside its target and renamed
// over it once every entry has been inflated and its checksum verified. So a
// refused part leaves the destination as it was, and an accepted one
// replaces each file whole.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <vector>

namespace PackedPart {

enum class Fault {
    None,
    Missing,       // no file at the part's path
    Unreadable,    // the part cannot be opened or read
    Empty,         // the part holds nothing
    OddLength,     // an odd number of characters
    BadDigit,      // a character other than "0"-"9", "A"-"F"
    NotZip,        // not a zip archive, or a truncated or damaged one
    BadName,       // absolute, "..", ".", empty element, drive, backslash or control character
    Duplicate,     // two entries for one path, or for names macOS takes as one
    LinkOutside,   // a symbolic link that leads outside the folder
    SpecialEntry,  // a device, pipe or other entry that is not a file or folder
    ThroughLink,   // the entry's path passes through a link already in the folder
    Conflict,      // a file where a folder is needed, or the reverse
    Encrypted,     // an entry that needs a password
    Unsupported,   // an entry compressed with a method that cannot be read
    Corrupt,       // a checksum or inflate error, or data shorter than declared
    TooLarge,      // an entry that inflates beyond its declared size
    NoSpace,       // the declared sizes do not fit on the disk
    NoFolder,      // unpack: the destination folder does not exist
    WriteFailed,   // a file or folder could not be made or written
    NoSource,      // pack: the folder to pack does not exist
    ReadFailed,    // pack: a file of the folder cannot be read
    Internal,      // out of memory or another failure of the engine itself
    Cancelled,     // unpack: stopped on request before anything was put in place
};

struct Outcome {
    Fault fault = Fault::None;
    QString entry;          // the entry or file concerned, when there is one
    // ThroughLink: the link; Conflict: what is in the way; Duplicate: the
    // other name, when it is not the same; LinkOutside: the link's target;
    // ReadFailed: why,
    // when no errno says it; WriteFailed of the part itself and Unreadable:
    // the step that failed ("création", "écriture", "ouverture", "lecture").
    QString other;
    qint64 position = -1;   // BadDigit: offset of the character, from 0
    int error = 0;          // the system's errno, when there is one

    bool ok() const { return fault == Fault::None; }
    // What is wrong, in French, starting in lower case: "le fichier est vide".
    QString reason() const;
};

// done and total are bytes of files written (unpack) or read (pack).
using Progress = std::function<void(qint64 done, qint64 total)>;

struct Options {
    int threads = 0;        // 0: one per core, at most four
    Progress progress;      // called now and then on the calling thread
    // Unpack: memory, all workers together, for entries inflated in one
    // piece (packed and plain bytes); the others are streamed. 0: 28 MiB.
    qint64 wholeMemory = 0;
    // Unpack: every file written and every folder it went into is on the
    // disk before the answer, for a tree that is about to replace another.
    bool flush = false;
    // Unpack: the destination is a new folder that nobody else writes into
    // or reads before it is complete; when it is still empty, files go
    // straight under their own names.
    bool fresh = false;
    // Unpack: the folder that the destination will replace. A file whose
    // bytes equal those of the file at the same place there, with the same
    // rights and owner, is taken from there as a hard link, not written.
    QString earlier;
    // Unpack: when it turns true, the workers stop before their next entry
    // and the unpack ends as Cancelled, having put nothing in place.
    const std::atomic<bool> *cancel = nullptr;
};

// Unpacks the part at `hexPath` into the existing folder `rep`, replacing
// files of the same names and leaving other files alone. Link entries are
// made as links, last, when they lead to somewhere inside `rep`.
Outcome Unpack(const QString &hexPath, const QString &rep, const Options &options = {});

// The bytes the part's files take once unpacked, as its entries declare
// them; the part is read no further than its directory.
Outcome DeclaredSize(const QString &hexPath, qint64 &bytes);

// Packs every file below `rep` (folders without files as folder entries) into the
// part at `hexPath`, which is replaced whole or not at all. A symbolic link
// is stored as a link, never followed; one that leads outside `rep`, or
// nowhere, makes the packing fail.
Outcome Pack(const QString &rep, const QString &hexPath, const Options &options = {});

// One entry of a part, as its records describe it: nothing is inflated
// but a link's target, which is the entry's data.
struct PartEntry {
    enum Kind { File, Folder, Link } kind = File;
    QByteArray path;        // relative, "/" between elements, no trailing "/"
    bool exec = false;
    qint64 size = 0;
    quint32 crc = 0;
    QByteArray link;        // a link's target
};
// The part's entries in the order of its central directory; none, with the
// fault, when the directory cannot be read or an entry has an unsafe name, a
// kind other than file, folder or link, a damaged link or another's path.
Outcome ListEntries(const QString &hexPath, std::vector<PartEntry> &entries);

// The names of the part's entries, read from its central directory alone
// (nothing is inflated), each checked as Unpack checks it: without a
// folder's trailing "/". A part that cannot be read gives its fault.
Outcome EntryNames(const QString &hexPath, QList<QByteArray> &names);

// How an installed entry differs from the part's record of it.
enum Change : unsigned {
    Missing = 1, WrongKind = 2, WrongSize = 4, WrongContent = 8, WrongTarget = 16,
    WrongMode = 32, Extra = 64,
};
struct Difference {
    QByteArray path;        // relative to the folder checked
    unsigned changes = 0;   // Change bits
};
// Compares the folder `rep` with the part's entries, never following a
// link and writing nothing: a file must have the entry's size, CRC-32 and
// executable bit (the owner's), a link its target, and the folders on the
// way must be real folders. With `extras`, what the folder holds beyond the
// entries is listed too (a folder once, not its content), except below the
// relative paths `skip`. Differences come in the entries' order, extras
// last, sorted.
std::vector<Difference> CompareFolder(const QString &rep, const std::vector<PartEntry> &entries,
                                      bool extras, const QList<QByteArray> &skip = {});
// The words of the changes, joined by ",": "missing", "kind", "size",
// "content", "link-target", "mode", "extra".
QString ChangeWords(unsigned changes);

// The whole French messages shown for a failed unpack or pack.
QString UnpackMessage(const QString &hexPath, const Outcome &outcome);
QString PackMessage(const QString &rep, const QString &hexPath, const Outcome &outcome);

// An entry name that lands inside the destination: relative, "/" between
// elements, no empty, "." or ".." element, no backslash, no drive, no control
// character (below 32, and 127). `path`
// receives the name without a folder's trailing "/", `isDir` whether it had one.
bool SafeEntryName(const QByteArray &name, QByteArray &path, bool &isDir);
bool HasControl(const QByteArray &name);

// Where a symbolic link leads, followed element by element the way the
// system would, links met on the way included.
enum class Reach { Inside, Outside, Nowhere, Loop };
struct Node {
    enum Kind { Missing, Folder, File, Link } kind = Missing;
    QByteArray target;      // for a link
};
// `link` is the link's path relative to the folder, `lookup` tells what a
// relative path names (every folder on its way is a real folder).
// `missingIsNowhere`: whether a missing element ends the walk as Nowhere, or
// counts as a folder that is not there yet.
Reach FollowLink(const QByteArray &link, const QByteArray &target,
                 const std::function<Node(const QByteArray &)> &lookup, bool missingIsNowhere);

// Names that macOS volumes hold as one (letter case, Unicode normalisation)
// reduce to the same key.
QString FoldedName(const QByteArray &name);

} // namespace PackedPart
