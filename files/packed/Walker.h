#pragma once
// The folder walker: paths below a destination reached folder by folder
// through descriptors, never through a link. Takes a folder's descriptor and
// relative paths; gives the folder holding each path's last element.

#include <QByteArray>
#include <QHash>
#include <cstddef>
#include <unordered_map>

namespace PackedPart {

// Top-level folders new to the destination are made under temporary names
// (`hidden`: the name -> the temporary one) and published under their own
// once complete: the walker goes through the temporary names meanwhile.
using HiddenTops = QHash<QByteArray, QByteArray>;

// Opens the folders of a path element by element, never through a link, so
// that nothing lands outside the destination even if a link appears in it
// while the part is being unpacked. Folders opened are kept (a few hundred
// at most): a folder held open stays the one that was checked. The unpack
// and the check of an installed folder walk with it, so a path longer than
// the system's limit is reached like any other.
//
// `walkers` is how many walkers work at once: together they keep a quarter
// of the open-file limit, the rest being left to the files being written,
// the part being read and the rest of the program. Under 256, what macOS
// gives an application started from the Finder, four walkers keep 16
// folders each.
class FolderWalker {
public:
    explicit FolderWalker(int rootFd, int walkers = 1, const HiddenTops *hidden = nullptr);
    ~FolderWalker() { drop(); }
    FolderWalker(const FolderWalker &) = delete;
    FolderWalker &operator=(const FolderWalker &) = delete;

    // The folder holding the path's last element, which goes to `leaf`;
    // -1 with errno set on failure. Valid until the next call.
    int parentOf(const QByteArray &path, QByteArray &leaf);

private:
    void drop();

    struct Hash {
        size_t operator()(const QByteArray &b) const { return qHash(b); }
    };
    int m_root;
    size_t m_kept;
    const HiddenTops *m_hidden;
    std::unordered_map<QByteArray, int, Hash> m_open;
};

} // namespace PackedPart
