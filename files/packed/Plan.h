#pragma once
// The plan: what an unpack will do, decided before anything is written.
//
// Takes: the layout's records, checked one by one as the layout reads them
// (EntryChecks), and the destination folder. Gives: the refusal of a part
// whose entries cannot all land where their names say (names, kinds,
// duplicates, links, what the destination already holds, the space), or the
// folders to make, the new top-level folders to hide until they are
// complete, and which entries are written straight under their own names.
// Writes nothing.

#include "files/packed/Layout.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace PackedPart {

// The checks of the entries among themselves: each one as the layout reads
// it (names, kinds, duplicates, what can be read), then all of them together
// (no entry below a file or a link of the part).
class EntryChecks {
public:
    Outcome operator()(EntryRecord &e);
    Outcome together(const std::vector<EntryRecord> &entries) const;

private:
    QSet<QByteArray> m_paths;
    QHash<QByteArray, QByteArray> m_folders;   // folder -> an entry below it
    QHash<QString, QByteArray> m_folded;       // as macOS sees a name -> the name
};

struct Plan {
    std::vector<EntryRecord> entries;
    // The destination is new and still empty: every entry goes straight
    // under its own name.
    bool fresh = false;
    std::vector<QByteArray> toMake;       // folders to make, parents first
    // New top-level folders, made under temporary names and published once
    // complete (none when fresh).
    std::vector<QByteArray> hiddenTops;
    // Per entry: written under its own name, in a folder nobody sees yet,
    // rather than under a temporary name beside its target.
    std::vector<char> direct;
    std::vector<size_t> files;            // entries written as files, largest first
    QSet<QByteArray> names;               // every entry's path
    qint64 total = 0;                     // bytes of those files
};

// The plan of unpacking `entries` (described, located, their links read)
// into the folder `rootFd`. `fresh` as Options::fresh.
Outcome MakePlan(int rootFd, bool fresh, std::vector<EntryRecord> entries, Plan &plan);

} // namespace PackedPart
