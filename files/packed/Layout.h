#pragma once
// The layout: the part's central directory, read once, as one list of entry
// records. The unpack, the check of an installed folder, the size check and
// the entry names all read a part through it.
//
// Takes: the part's text (HexText). Gives: each entry's record (its name as
// stored and as libzip decodes it, kind, sizes, checksum, method, where its
// data lies, its record of pieces, a link's target), or the fault that made
// the directory unreadable. Nothing is inflated but a link's target.

#include "files/packed/HexSource.h"
#include "files/packed/Intern.h"

#include <QByteArray>
#include <functional>
#include <vector>

struct zip;
struct zip_error;

namespace PackedPart {

// One entry of the part.
struct EntryRecord {
    // What the central directory says, read by this engine itself.
    QByteArray name;        // as stored, not decoded
    qint64 header = 0;      // local header offset
    qint64 compSize = 0;
    qint64 size = 0;
    quint32 crc = 0;
    quint16 flags = 0, method = 0;
    bool unixMode = false;  // made on Unix: `mode` holds its type and rights
    quint32 mode = 0;
    quint32 pieceSize = 0;  // the kPiecesId record, when there is one
    std::vector<quint32> pieces;

    // What DescribeEntries adds: the name as libzip decodes it, checked.
    quint64 index = 0;      // libzip's
    enum Kind { File, Folder, Link } kind = File;
    QByteArray path;        // relative, "/" between elements, no trailing "/"
    bool folderName = false; // the name ends with "/"
    bool exec = false;
    bool encrypted = false;
    bool readable = true;   // libzip can inflate its method

    // What LocateEntries adds: where the data starts and ends.
    qint64 data = 0, end = 0;
    QByteArray link;        // a link's target, once read
};

struct Directory {
    std::vector<EntryRecord> entries;   // in the directory's order (libzip's)
    qint64 centralStart = 0;
};

// The directory, read by this engine alone (libzip is not opened); the
// padding that ends extra fields goes to `text`, which shows it as zeros to
// the readers made afterwards. NotZip, or the text's own fault.
Outcome ReadDirectory(HexText &text, Directory &dir);
// The part at `hexPath` opened into `text`, then ReadDirectory.
Outcome OpenDirectory(HexText &text, const QString &hexPath, Directory &dir);

// Refuses a name that holds a control character as stored: libzip reads a
// name that is not UTF-8 as code page 437, where they turn into symbols.
Outcome RefuseControlNames(const Directory &dir);

// What libzip makes of the same entries: each one's decoded name, checked
// by SafeEntryName, its kind and executable bit, whether it is encrypted and
// whether its method can be read. `check` sees each entry in order as soon
// as it is described, `together` all of them once described; a refusal
// ends the reading. NotZip when libzip's directory is not this one.
using EntryCheck = std::function<Outcome(EntryRecord &)>;
using EntriesCheck = std::function<Outcome(const std::vector<EntryRecord> &)>;
Outcome DescribeEntries(zip *za, Directory &dir, const EntryCheck &check,
                        const EntriesCheck &together = {});

// True when every local header agrees with the central directory, its extra
// field is well formed, no two entries share bytes and every entry lies
// before the central directory; fills in where each entry's data starts and
// ends.
bool LocateEntries(HexReader &reader, Directory &dir);

// A link's target, which is the entry's data, read through libzip and
// checked against the entry's size and checksum.
Outcome ReadLinkTarget(zip *za, HexText &text, EntryRecord &e);

// What libzip's error means for the entry at `path`; the text's own fault
// first.
Outcome LibzipFault(HexText &text, zip_error *err, const QByteArray &path);

// The whole layout of a part about to be unpacked: the directory, libzip's
// reading of it while the local headers are checked on a second thread,
// then the link targets. The checks as for DescribeEntries.
Outcome ReadUnpackLayout(HexText &text, Directory &dir, const EntryCheck &check,
                         const EntriesCheck &together);

} // namespace PackedPart
