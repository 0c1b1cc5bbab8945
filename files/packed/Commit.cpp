// The commit of an unpack, and its roll-back.

#include "files/packed/Commit.h"
#include "files/clsFilesIntern.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

Commit::Commit(int rootFd, const Plan &plan)
    : m_root(rootFd), m_plan(plan), m_temp(plan.entries.size())
{
}

Commit::~Commit()
{
    rollBack();
}

void Commit::clearLeftovers()
{
    if (m_plan.fresh)
        return;
    const QSet<QByteArray> fresh(m_plan.toMake.begin(), m_plan.toMake.end());
    // The destination itself always: new folders are made there under
    // temporary names.
    QSet<QByteArray> folders{QByteArray()};
    for (const EntryRecord &e : m_plan.entries) {
        const int slash = e.path.lastIndexOf('/');
        const QByteArray dir = slash < 0 ? QByteArray() : e.path.left(slash);
        if (e.kind != EntryRecord::Folder && !fresh.contains(dir))
            folders.insert(dir);
    }
    FolderWalker walker(m_root);
    for (const QByteArray &dir : folders) {
        QByteArray leaf;
        const int dfd = dir.isEmpty() ? m_root : walker.parentOf(dir + "/-", leaf);
        if (dfd >= 0)
            FilesIntern::RemoveLeftovers(dfd);
    }
}

Outcome Commit::makeFolders()
{
    for (const QByteArray &top : m_plan.hiddenTops)
        m_hidden.insert(top, FilesIntern::TempName(top));
    FolderWalker walker(m_root, 1, &m_hidden);
    for (const QByteArray &dir : m_plan.toMake) {
        QByteArray leaf;
        const int dfd = walker.parentOf(dir, leaf);
        if (dfd < 0 || ::mkdirat(dfd, leaf.constData(), 0777) != 0)
            return failure(Fault::WriteFailed, dir, errno);
        m_madeFolders.push_back(dir);
    }
    return Outcome();
}

Outcome Commit::complete(bool flush, bool helped)
{
    // Files made under their own names are where they belong already: a
    // roll-back from here on takes away the hidden folders they are in, and
    // of the others only those that nothing was put into.
    for (size_t i = 0; i < m_temp.size(); ++i)
        if (m_plan.direct[i])
            m_temp[i].clear();
    Outcome o = putFilesInPlace(helped);
    if (o.ok())
        o = makeLinks();
    if (o.ok())
        o = publish();
    if (!o.ok()) {
        rollBack();
        return o;
    }
    m_done = true;
    if (flush) {
        if (!FilesIntern::WholeFileSystemFlush)
            return flushFolders();
        if (FilesIntern::FlushFileSystem(m_root) != 0)
            return failure(Fault::WriteFailed, QByteArray(), errno);
    }
    return Outcome();
}

// Freeing the files they replace is most of the work: half of them go on a
// second thread when there is room for one.
Outcome Commit::putFilesInPlace(bool helped)
{
    std::vector<size_t> toPlace;
    for (size_t i = 0; i < m_temp.size(); ++i)
        if (!m_temp[i].isEmpty())
            toPlace.push_back(i);
    FirstFault placed;
    const auto place = [&](size_t from, size_t step) {
        FolderWalker walker(m_root, 2);
        for (size_t k = from; k < toPlace.size() && !placed.failed(); k += step) {
            const size_t i = toPlace[k];
            const QByteArray &path = m_plan.entries[i].path;
            QByteArray leaf;
            const int dfd = walker.parentOf(path, leaf);
            if (dfd < 0 || FilesIntern::ReplaceFileAt(dfd, m_temp[i], leaf) != 0)
                placed.set(failure(Fault::WriteFailed, path, errno));
            else
                m_temp[i].clear();
        }
    };
    std::thread other;
    if (helped && toPlace.size() > 1) {
        try {
            other = std::thread(place, 1, 2);
        } catch (...) {
        }
    }
    place(0, other.joinable() ? 2 : 1);
    if (other.joinable())
        other.join();
    return placed.failed() ? placed.get() : Outcome();
}

// The part's links, once every file is in place; each replaces whatever
// file or link held its name, in one step.
Outcome Commit::makeLinks()
{
    FolderWalker walker(m_root, 1, &m_hidden);
    for (size_t i = 0; i < m_plan.entries.size(); ++i) {
        const EntryRecord &e = m_plan.entries[i];
        if (e.kind != EntryRecord::Link)
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(e.path, leaf);
        if (dfd < 0)
            return failure(Fault::WriteFailed, e.path, errno);
        if (m_plan.direct[i]) {
            if (::symlinkat(e.link.constData(), dfd, leaf.constData()) != 0)
                return failure(Fault::WriteFailed, e.path, errno);
            continue;
        }
        const QByteArray temp = FilesIntern::TempName(leaf);
        if (::symlinkat(e.link.constData(), dfd, temp.constData()) != 0)
            return failure(Fault::WriteFailed, e.path, errno);
        if (::renameat(dfd, temp.constData(), dfd, leaf.constData()) != 0) {
            const int err = errno;
            ::unlinkat(dfd, temp.constData(), 0);
            return failure(Fault::WriteFailed, e.path, err);
        }
    }
    return Outcome();
}

// The hidden top-level folders, complete, take their names; none replaces
// anything that appeared there meanwhile. On failure, those already renamed
// go back under their temporary names.
Outcome Commit::publish()
{
    std::vector<std::pair<QByteArray, QByteArray>> done;
    for (auto it = m_hidden.constBegin(); it != m_hidden.constEnd(); ++it) {
        if (FilesIntern::RenameNoReplace(m_root, it.value(), it.key()) == 0) {
            done.emplace_back(it.key(), it.value());
            continue;
        }
        const Outcome o = failure(Fault::WriteFailed, it.key(), errno);
        for (const auto &[name, temp] : done)
            FilesIntern::RenameNoReplace(m_root, name, temp);
        return o;
    }
    return Outcome();
}

// The folders that received the part's entries, each flushed so that their
// new names are on the disk too.
Outcome Commit::flushFolders()
{
    QSet<QByteArray> folders;
    for (const EntryRecord &e : m_plan.entries) {
        if (e.kind == EntryRecord::Folder)
            folders.insert(e.path);
        const int slash = e.path.lastIndexOf('/');
        if (slash > 0)
            folders.insert(e.path.left(slash));
    }
    FolderWalker walker(m_root);
    for (const QByteArray &dir : folders) {
        QByteArray leaf;
        const int dfd = walker.parentOf(dir + "/-", leaf);
        if (dfd < 0 || FilesIntern::FlushToDisk(dfd) != 0)
            return failure(Fault::WriteFailed, dir, errno);
    }
    if (FilesIntern::FlushToDisk(m_root) != 0)
        return failure(Fault::WriteFailed, QByteArray(), errno);
    return Outcome();
}

// Its files not yet in place first, then the folders it created, deepest
// first (a folder something else went into stays), then whatever else went
// into the hidden folders, links among them.
void Commit::rollBack()
{
    if (m_done)
        return;
    m_done = true;
    FolderWalker walker(m_root, 1, &m_hidden);
    for (size_t i = 0; i < m_temp.size(); ++i) {
        if (m_temp[i].isEmpty())
            continue;
        QByteArray leaf;
        const int dfd = walker.parentOf(m_plan.entries[i].path, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, m_temp[i].constData(), 0);
        m_temp[i].clear();
    }
    for (auto it = m_madeFolders.rbegin(); it != m_madeFolders.rend(); ++it) {
        QByteArray leaf;
        const int dfd = walker.parentOf(*it, leaf);
        if (dfd >= 0)
            ::unlinkat(dfd, leaf.constData(), AT_REMOVEDIR);
    }
    m_madeFolders.clear();
    for (const QByteArray &temp : m_hidden)
        FilesIntern::RemoveTreeAt(m_root, temp);
}

} // namespace PackedPart
