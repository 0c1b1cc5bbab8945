// File services: removing a whole tree below a folder's descriptor. Takes
// the folder and the name of the entry to remove, never follows a link, and
// gives whether everything went; its files may first be unlinked on several
// threads.

#include "files/clsFilesIntern.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

using namespace FilesIntern;

namespace {

// Unlinks everything but folders in the tree below a folder, on several
// threads taking a folder at a time: a file system that tells the disk of
// each freed block as it goes waits there, and waits overlap. Each folder is
// opened from its parent, never through a link. Best effort: what stays is
// for the walk after it.
class TreeEmptier {
public:
    // `root` is closed by the time run() returns.
    explicit TreeEmptier(int root) : m_waiting{root} {}

    void run(int workers)
    {
        std::vector<std::thread> threads;
        try {
            for (int i = 1; i < workers; ++i)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // No more threads: those there are do the work.
        }
        work();
        for (std::thread &t : threads)
            t.join();
    }

private:
    // Folders opened and not yet read; a few, so that a wide tree does not
    // take the descriptors the rest of the program needs.
    static constexpr size_t kMostOpen = 32;

    void work()
    {
        std::unique_lock<std::mutex> l(m_lock);
        for (;;) {
            m_ready.wait(l, [&] { return !m_waiting.empty() || m_reading == 0; });
            if (m_waiting.empty())
                return;
            const int fd = m_waiting.back();
            m_waiting.pop_back();
            ++m_reading;
            l.unlock();
            const std::vector<int> found = emptyFolder(fd);
            l.lock();
            m_waiting.insert(m_waiting.end(), found.begin(), found.end());
            --m_open;
            --m_reading;
            m_ready.notify_all();
        }
    }

    // Unlinks what the folder `fd` holds but folders, closes it, and gives
    // those of its folders opened for the next rounds.
    std::vector<int> emptyFolder(int fd)
    {
        std::vector<Listed> names;
        ListFolder(fd, names);
        std::vector<int> found;
        for (const Listed &entry : names) {
            const char *n = entry.name.constData();
            // A folder refuses to be unlinked: EISDIR, or EPERM on macOS.
            if (entry.kind != S_IFDIR
                && (::unlinkat(fd, n, 0) == 0 || (errno != EISDIR && errno != EPERM)))
                continue;
            if (!takeOpening())
                continue;
            const int sub = OpenSubfolder(fd, entry.name);
            if (sub >= 0)
                found.push_back(sub);
            else
                giveBackOpening();
        }
        ::close(fd);
        return found;
    }

    bool takeOpening()
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_open >= kMostOpen)
            return false;
        ++m_open;
        return true;
    }

    void giveBackOpening()
    {
        std::lock_guard<std::mutex> g(m_lock);
        --m_open;
    }

    std::mutex m_lock;
    std::condition_variable m_ready;
    std::vector<int> m_waiting;
    size_t m_open = 1;
    int m_reading = 0;
};

} // namespace

bool FilesIntern::RemoveTreeAt(int dfd, const QByteArray &name, int workers)
{
    if (workers > 1) {
        const int fd = OpenSubfolder(dfd, name);
        if (fd >= 0)
            TreeEmptier(fd).run(workers);
    }
    if (::unlinkat(dfd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    if (errno != EISDIR && errno != EPERM)
        return false;
    const int fd = OpenSubfolder(dfd, name);
    if (fd < 0)
        return false;
    std::vector<Listed> names;
    bool ok = ListFolder(fd, names);
    for (const Listed &n : names)
        ok = RemoveTreeAt(fd, n.name) && ok;
    ::close(fd);
    return ::unlinkat(dfd, name.constData(), AT_REMOVEDIR) == 0 && ok;
}
