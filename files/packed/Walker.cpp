// Packed parts: the walker of an unpacked folder's paths below descriptors.

#include "files/packed/Walker.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace PackedPart {

namespace {

// Walks relative paths to a descriptor for their parent folder, one openat per missing element,
// and caches each folder opened under its own path. parentOf starts from the deepest cached
// ancestor; once the cache reaches the share computed here, drop empties it before the next walk.
size_t keptFolders(int walkers)
{
    struct rlimit rl;
    rlim_t limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        limit = rl.rlim_cur;
    const rlim_t share = limit / 4 / rlim_t(std::max(walkers, 1));
    return size_t(std::clamp<rlim_t>(share, 2, 256));
}

} // namespace

FolderWalker::FolderWalker(int rootFd, int walkers, const HiddenTops *hidden)
    : m_root(rootFd), m_kept(keptFolders(walkers)), m_hidden(hidden)
{
}

int FolderWalker::parentOf(const QByteArray &path, QByteArray &leaf)
{
    const int slash = path.lastIndexOf('/');
    leaf = path.mid(slash + 1);
    if (slash < 0) {
        if (m_hidden)
            leaf = m_hidden->value(path, leaf);
        return m_root;
    }
    const QByteArray dir = path.left(slash);
    const auto found = m_open.find(dir);
    if (found != m_open.end())
        return found->second;
    // Emptied before the walk, not during it, because the walk needs its open ancestors. This
    // closes descriptors returned earlier.
    if (m_open.size() >= m_kept)
        drop();
    // From the deepest folder on the way that is already open.
    int fd = m_root;
    int from = 0;
    // With "a" open and dir "a/b/c", "a/b" misses, "a" hits, and the walk resumes at 2, on "b".
    for (int s = dir.lastIndexOf('/'); s > 0; s = dir.lastIndexOf('/', s - 1)) {
        const auto up = m_open.find(dir.left(s));
        if (up != m_open.end()) {
            fd = up->second;
            from = s + 1;
            break;
        }
    }
    for (;;) {
        const int slashAt = dir.indexOf('/', from);
        const int stop = slashAt < 0 ? int(dir.size()) : slashAt;
        QByteArray part = dir.mid(from, stop - from);
        // Only the first element can be hidden; the cache keys keep the real names.
        if (from == 0 && m_hidden)
            part = m_hidden->value(part, part);
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return -1;
        m_open.emplace(dir.left(stop), next);
        fd = next;
        if (slashAt < 0)
            return fd;
        from = slashAt + 1;
    }
}

void FolderWalker::drop()
{
    for (const auto &f : m_open)
        ::close(f.second);
    m_open.clear();
}

} // namespace PackedPart
