// The workers of an unpack: each takes the next file of the plan, inflates
// it into a new file, or links the earlier version's identical one, and
// tells the commit the name it made.

#include "files/packed/Workers.h"
#include "files/packed/Inflate.h"
#include "files/packed/Output.h"
#include "files/clsFilesIntern.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace PackedPart {

namespace {

// What every worker shares.
struct Crew {
    Crew(HexText &text, const Plan &p, Commit &c, const Options &o)
        : run(text, o), plan(p), commit(c), options(o)
    {
    }
    InflateRun run;
    const Plan &plan;
    Commit &commit;
    const Options &options;
    int rootFd = -1;
    int earlierFd = -1;      // the version being replaced, or -1
    int workers = 1;         // at work at once, each with its own walker
    mode_t mask = 022;       // what the creation mask takes from new files
    uid_t owner = 0;         // of the new files
    std::atomic<size_t> next{0};
};

// The reuse of the earlier version's files: the file at the entry's place
// there, when it could be taken as the entry's, a plain file of ours, of
// the size and the rights the entry's would have.
class Reuse {
public:
    Reuse(const Crew &crew, int walkers) : m_crew(crew), m_walker(crew.earlierFd, walkers) {}

    // Its descriptor and status, or -1.
    int open(const EntryRecord &e, struct stat &st)
    {
        m_dfd = m_walker.parentOf(e.path, m_leaf);
        if (m_dfd < 0)
            return -1;
        const int fd = ::openat(m_dfd, m_leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const mode_t rights = (e.exec ? 0777 : 0666) & ~m_crew.mask;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && qint64(st.st_size) == e.size
            && (st.st_mode & 07777) == rights && st.st_uid == m_crew.owner)
            return fd;
        ::close(fd);
        return -1;
    }

    // The file last opened, linked as `name` in the folder `dfd` and checked
    // to be the one `compared`; -1 with errno.
    int link(int dfd, const QByteArray &name, const struct stat &compared)
    {
        struct stat linked;
        if (::linkat(m_dfd, m_leaf.constData(), dfd, name.constData(), 0) != 0)
            return -1;
        if (::fstatat(dfd, name.constData(), &linked, AT_SYMLINK_NOFOLLOW) == 0
            && linked.st_ino == compared.st_ino && linked.st_dev == compared.st_dev)
            return 0;
        ::unlinkat(dfd, name.constData(), 0);
        errno = ESTALE;
        return -1;
    }

private:
    const Crew &m_crew;
    FolderWalker m_walker;
    int m_dfd = -1;
    QByteArray m_leaf;
};

// One worker: its walkers, inflaters and buffers, reused from entry to
// entry.
class Worker {
public:
    explicit Worker(Crew &crew);
    void run();

private:
    Outcome write(size_t i);
    Outcome finish(size_t i, EntryOutput &out);
    using Make = std::function<int(const QByteArray &)>;
    int makeNamed(size_t i, const Make &make);

    Crew &m_crew;
    // An update walks the old tree too: its walker shares the budget of
    // open folders, so that an update fits where a fresh unpack does.
    int m_walkers;
    FolderWalker m_walker;
    std::unique_ptr<Reuse> m_reuse;
    Inflaters m_inflaters;
    // The entry under way: the folder it goes into and its name there.
    int m_dfd = -1;
    QByteArray m_dir, m_leaf;
};

Worker::Worker(Crew &crew)
    : m_crew(crew), m_walkers(crew.earlierFd >= 0 ? 2 * crew.workers : crew.workers),
      m_walker(crew.rootFd, m_walkers, &crew.commit.hidden()), m_inflaters(crew.run)
{
    if (crew.earlierFd >= 0)
        m_reuse.reset(new Reuse(crew, m_walkers));
}

void Worker::run()
{
    const std::vector<size_t> &files = m_crew.plan.files;
    for (;;) {
        const size_t k = m_crew.next.fetch_add(1);
        if (k >= files.size() || m_crew.run.fault.failed())
            break;
        if (m_crew.options.cancel && m_crew.options.cancel->load()) {
            m_crew.run.fault.set(failure(Fault::Cancelled));
            break;
        }
        const Outcome o = write(files[k]);
        if (!o.ok()) {
            m_crew.run.fault.set(o);
            break;
        }
    }
}

// Makes entry `i`'s new name through `make`: its own when direct, else a
// temporary one, retried while they are taken. -1 with errno.
int Worker::makeNamed(size_t i, const Make &make)
{
    if (m_crew.plan.direct[i]) {
        const int r = make(m_leaf);
        if (r >= 0)
            m_crew.commit.made(i, m_leaf);
        return r;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray temp = FilesIntern::TempName(m_leaf);
        if (m_crew.plan.names.contains(m_dir + temp))
            continue;
        const int r = make(temp);
        if (r >= 0) {
            m_crew.commit.made(i, temp);
            return r;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

// Inflates entry `i` into a new file: under a temporary name beside its
// target, or under its own name in a folder nobody sees yet. A file of the
// earlier version the same to the byte is linked there instead.
Outcome Worker::write(size_t i)
{
    const EntryRecord &e = m_crew.plan.entries[i];
    m_dfd = m_walker.parentOf(e.path, m_leaf);
    if (m_dfd < 0)
        return failure(Fault::WriteFailed, e.path, errno);
    m_dir = e.path.left(e.path.size() - m_leaf.size());
    const auto create = [&] {
        return makeNamed(i, [&](const QByteArray &name) {
            return ::openat(m_dfd, name.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            e.exec ? 0777 : 0666);
        });
    };
    std::unique_ptr<EntryOutput> out(new EntryOutput(create, m_inflaters.earlierBuffer()));
    struct stat est;
    if (m_reuse) {
        const int efd = m_reuse->open(e, est);
        if (efd >= 0)
            out->compareWith(efd, est);
    }
    Outcome o = m_inflaters.inflate(e, *out);
    if (o.ok() && out->same()) {
        const int r = makeNamed(i, [&](const QByteArray &name) {
            return m_reuse->link(m_dfd, name, est);
        });
        if (r == 0)
            return o;
        // Not to be linked (another volume, too many links): written after all.
        m_crew.commit.unmade(i);
        m_crew.run.written.fetch_sub(e.size, std::memory_order_relaxed);
        out.reset(new EntryOutput(create, m_inflaters.earlierBuffer()));
        o = m_inflaters.inflate(e, *out);
    }
    return o.ok() ? finish(i, *out) : o;
}

// The new file, flushed as asked, and closed.
Outcome Worker::finish(size_t i, EntryOutput &out)
{
    const QByteArray &path = m_crew.plan.entries[i].path;
    const int fd = out.file();
    if (fd < 0)
        return failure(Fault::WriteFailed, path, errno);
    const bool flush = m_crew.options.flush;
    if (flush && !FilesIntern::WholeFileSystemFlush && FilesIntern::FlushToDisk(fd) != 0)
        return failure(Fault::WriteFailed, path, errno);
    if (flush && FilesIntern::WholeFileSystemFlush)
        FilesIntern::StartWriteback(fd);
    if (!out.close())
        return failure(Fault::WriteFailed, path, errno);
    return Outcome();
}

void work(Crew &crew)
{
    try {
        Worker(crew).run();
    } catch (...) {
        crew.run.fault.set(failure(Fault::Internal, QByteArray(), ENOMEM));
    }
}

// Runs the workers, reporting progress from the calling thread meanwhile.
void runWorkers(Crew &crew, int count)
{
    std::mutex lock;
    std::condition_variable cv;
    int finished = 0;
    std::vector<std::thread> threads;
    try {
        for (int t = 0; t < count; ++t)
            threads.emplace_back([&] {
                work(crew);
                std::lock_guard<std::mutex> l(lock);
                ++finished;
                cv.notify_all();
            });
    } catch (...) {
        // Fewer threads than hoped for; the calling thread lends a hand.
        count = int(threads.size());
        work(crew);
    }
    const Progress &progress = crew.options.progress;
    {
        std::unique_lock<std::mutex> l(lock);
        while (finished < count) {
            cv.wait_for(l, std::chrono::milliseconds(100));
            if (progress) {
                l.unlock();
                progress(crew.run.written.load(), crew.plan.total);
                l.lock();
            }
        }
    }
    for (std::thread &t : threads)
        t.join();
}

} // namespace

Outcome WriteFiles(HexText &text, int rootFd, int earlierFd, const Plan &plan, Commit &commit,
                   const Options &options, int workers)
{
    Crew crew(text, plan, commit, options);
    crew.rootFd = rootFd;
    crew.earlierFd = earlierFd;
    crew.workers = workers;
    crew.mask = ::umask(0);
    ::umask(crew.mask);
    crew.owner = ::geteuid();
    runWorkers(crew, workers);
    return crew.run.fault.failed() ? crew.run.fault.get() : Outcome();
}

} // namespace PackedPart
