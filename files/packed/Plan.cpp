// The plan of an unpack: every check that can be made before anything is
// written, and the decisions the writing follows.

#include "files/packed/Plan.h"
#include "files/clsFilesIntern.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace PackedPart {

Outcome EntryChecks::operator()(EntryRecord &e)
{
    const bool folder = e.kind == EntryRecord::Folder || e.folderName;
    // A folder holds no data: an entry that says folder and carries bytes
    // is damaged, and its bytes would never be inflated or checked.
    if (folder && (e.size != 0 || e.kind == EntryRecord::Link))
        return failure(Fault::Corrupt, e.path);
    // A link's data is its target: a path, no longer than the systems take.
    if (e.kind == EntryRecord::Link && (e.size == 0 || e.size >= 1024))
        return failure(Fault::Corrupt, e.path);
    if (e.encrypted)
        return failure(Fault::Encrypted, e.path);
    if (!folder && !e.readable)
        return failure(Fault::Unsupported, e.path);
    if (m_paths.contains(e.path))
        return failure(Fault::Duplicate, e.path);
    m_paths.insert(e.path);
    for (int s = e.path.indexOf('/');; s = e.path.indexOf('/', s + 1)) {
        const QByteArray path = s < 0 ? e.path : e.path.left(s);
        if (s >= 0) {
            // A folder met before was checked then.
            if (m_folders.contains(path))
                continue;
            m_folders.insert(path, e.path);
        }
        // Names a macOS volume holds as one would land on one file.
        const QString key = FoldedName(path);
        const auto found = m_folded.constFind(key);
        if (found == m_folded.constEnd())
            m_folded.insert(key, path);
        else if (*found != path)
            return failure(Fault::Duplicate, path, 0, *found);
        if (s < 0)
            break;
    }
    return Outcome();
}

Outcome EntryChecks::together(const std::vector<EntryRecord> &entries) const
{
    for (const EntryRecord &e : entries) {
        if (e.kind == EntryRecord::Link && m_folders.contains(e.path))
            return failure(Fault::ThroughLink, m_folders.value(e.path), 0, e.path);
        if (e.kind != EntryRecord::Folder && !e.folderName && m_folders.contains(e.path))
            return failure(Fault::Conflict, m_folders.value(e.path), 0, e.path);
    }
    return Outcome();
}

namespace {

bool isFolder(const EntryRecord &e)
{
    return e.kind == EntryRecord::Folder;
}

// What the destination already holds must let every entry land where its
// name says: no link on the way, no file where a folder is needed, no folder
// where a file goes. The folders to make are gathered on the way.
Outcome checkDestination(int rootFd, const std::vector<EntryRecord> &entries,
                         std::vector<QByteArray> &toMake)
{
    QHash<QByteArray, bool> seen;   // a folder on the way -> missing
    struct stat st;
    for (const EntryRecord &e : entries) {
        // Below a missing folder, everything is missing.
        bool missing = false;
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1)) {
            const QByteArray prefix = e.path.left(s);
            const auto found = seen.constFind(prefix);
            if (found != seen.constEnd()) {
                missing = *found;
                continue;
            }
            if (missing || ::fstatat(rootFd, prefix.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (!missing && errno != ENOENT)
                    return failure(Fault::WriteFailed, prefix, errno);
                missing = true;
                toMake.push_back(prefix);
            } else if (S_ISLNK(st.st_mode)) {
                return failure(Fault::ThroughLink, e.path, 0, prefix);
            } else if (!S_ISDIR(st.st_mode)) {
                return failure(Fault::Conflict, e.path, 0, prefix);
            }
            seen.insert(prefix, missing);
        }
        const bool dir = isFolder(e);
        if (missing || ::fstatat(rootFd, e.path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (!missing && errno != ENOENT)
                return failure(Fault::WriteFailed, e.path, errno);
            if (dir && !seen.contains(e.path)) {
                seen.insert(e.path, true);
                toMake.push_back(e.path);
            }
        } else if (dir && S_ISLNK(st.st_mode)) {
            return failure(Fault::ThroughLink, e.path, 0, e.path);
        } else if (dir != bool(S_ISDIR(st.st_mode))) {
            return failure(Fault::Conflict, e.path, 0, e.path);
        } else if (dir) {
            seen.insert(e.path, false);
        }
    }
    // A parent sorts before its children.
    std::sort(toMake.begin(), toMake.end());
    return Outcome();
}

// What a path names in the destination, links not followed.
Node lookAt(int rootFd, const QByteArray &path)
{
    Node node;
    struct stat st;
    if (::fstatat(rootFd, path.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return node;
    if (S_ISLNK(st.st_mode)) {
        char buf[4096];
        const ssize_t n = ::readlinkat(rootFd, path.constData(), buf, sizeof buf);
        node.kind = Node::Link;
        if (n > 0 && n < ssize_t(sizeof buf))
            node.target = QByteArray(buf, int(n));
    } else {
        node.kind = S_ISDIR(st.st_mode) ? Node::Folder : Node::File;
    }
    return node;
}

// Every link of the part must lead inside the destination, as the folder
// will stand once the part is in: the part's own entries, then what the
// destination already holds (its links followed too).
Outcome checkLinks(int rootFd, const std::vector<EntryRecord> &entries)
{
    QHash<QByteArray, Node> planned;
    bool any = false;
    for (const EntryRecord &e : entries) {
        const bool link = e.kind == EntryRecord::Link;
        planned.insert(e.path, Node{link ? Node::Link : isFolder(e) ? Node::Folder : Node::File, e.link});
        for (int s = e.path.indexOf('/'); s >= 0; s = e.path.indexOf('/', s + 1))
            planned.insert(e.path.left(s), Node{Node::Folder, {}});
        any = any || link;
    }
    if (!any)
        return Outcome();
    const auto lookup = [&](const QByteArray &path) {
        const auto found = planned.constFind(path);
        return found != planned.constEnd() ? *found : lookAt(rootFd, path);
    };
    for (const EntryRecord &e : entries) {
        if (e.kind != EntryRecord::Link)
            continue;
        const Reach reach = FollowLink(e.path, e.link, lookup, false);
        if (reach == Reach::Outside || reach == Reach::Loop)
            return failure(Fault::LinkOutside, e.path, 0, e.link);
    }
    return Outcome();
}

// True when the folder holds nothing.
bool emptyFolder(int fd)
{
    std::vector<FilesIntern::Listed> names;
    return FilesIntern::ListFolder(fd, names) && names.empty();
}

// What goes into a folder nobody sees yet is written under its own name,
// with no file to replace: the whole destination when it is fresh, else
// each new top-level folder, hidden under a temporary name until complete.
void chooseNames(Plan &plan)
{
    QSet<QByteArray> hidden;
    if (!plan.fresh)
        for (const QByteArray &dir : plan.toMake)
            if (!dir.contains('/')) {
                plan.hiddenTops.push_back(dir);
                hidden.insert(dir);
            }
    plan.direct.resize(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const QByteArray &path = plan.entries[i].path;
        const int slash = path.indexOf('/');
        plan.direct[i] = plan.fresh || hidden.contains(slash < 0 ? path : path.left(slash));
    }
}

} // namespace

Outcome MakePlan(int rootFd, bool fresh, std::vector<EntryRecord> entries, Plan &plan)
{
    plan.entries = std::move(entries);
    // Checked before anything is written: a folder that is empty now stays
    // so but for this part, nobody else writing there.
    plan.fresh = fresh && emptyFolder(rootFd);
    Outcome o = checkDestination(rootFd, plan.entries, plan.toMake);
    if (o.ok())
        o = checkLinks(rootFd, plan.entries);
    if (!o.ok())
        return o;
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const EntryRecord &e = plan.entries[i];
        plan.names.insert(e.path);
        if (e.kind == EntryRecord::File && !e.folderName) {
            plan.total += e.size;
            plan.files.push_back(i);
        }
    }
    struct statvfs vfs;
    if (::fstatvfs(rootFd, &vfs) == 0 && quint64(vfs.f_bavail) * vfs.f_frsize < quint64(plan.total)) {
        o = failure(Fault::NoSpace);
        o.position = plan.total;
        return o;
    }
    chooseNames(plan);
    // Largest first, so that the threads end together.
    std::stable_sort(plan.files.begin(), plan.files.end(), [&](size_t a, size_t b) {
        return plan.entries[a].size > plan.entries[b].size;
    });
    return Outcome();
}

} // namespace PackedPart
