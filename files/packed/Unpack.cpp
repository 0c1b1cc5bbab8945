// Packed parts: unpacking, stage by stage. The part's layout is read and
// checked whole, then planned against the destination before anything is
// written; the workers write each file, mostly straight under its own name
// in a folder nobody sees yet, else under a temporary name beside its
// target; the commit puts everything in place, or takes it all back.

#include "files/packed/Commit.h"
#include "files/packed/Layout.h"
#include "files/packed/Plan.h"
#include "files/packed/Workers.h"
#include "files/SafePath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

Outcome unpackInto(HexText &text, int rootFd, int earlierFd, const Options &options)
{
    Directory layout;
    EntryChecks checks;
    Outcome o = ReadUnpackLayout(
        text, layout, [&](EntryRecord &e) { return checks(e); },
        [&](const std::vector<EntryRecord> &entries) { return checks.together(entries); });
    if (!o.ok())
        return o;
    Plan plan;
    if (o = MakePlan(rootFd, options.fresh, std::move(layout.entries), plan); !o.ok())
        return o;
    Commit commit(rootFd, plan);
    commit.clearLeftovers();
    if (o = commit.makeFolders(); !o.ok())
        return o;
    const int workers = WorkerCount(options, qint64(plan.files.size()));
    if (o = WriteFiles(text, rootFd, earlierFd, plan, commit, options, workers); !o.ok())
        return o;
    if (!text.checkRest())
        return text.fault();
    if (o = commit.complete(options.flush, workers > 1); o.ok() && options.progress)
        options.progress(plan.total, plan.total);
    return o;
}

// The version being replaced only lends its files: whatever cannot be
// opened of it is simply written anew. None when it is the destination.
SafePath::Fd openEarlier(const QString &earlier, int rootFd)
{
    if (earlier.isEmpty())
        return SafePath::Fd();
    int err = 0;
    QByteArray leaf;
    SafePath::Fd up = SafePath::OpenParent(earlier, leaf, err);
    if (!up.ok() || leaf.isEmpty())
        return SafePath::Fd();
    SafePath::Fd fd(::openat(up.get(), leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat rootSt, earlierSt;
    if (fd.ok() && ::fstat(rootFd, &rootSt) == 0 && ::fstat(fd.get(), &earlierSt) == 0
        && rootSt.st_dev == earlierSt.st_dev && rootSt.st_ino == earlierSt.st_ino)
        fd.reset();
    return fd;
}

} // namespace

Outcome Unpack(const QString &hexPath, const QString &rep, const Options &options)
{
    try {
        HexText text;
        Outcome o = text.open(hexPath);
        if (!o.ok())
            return o;
        // Held from here on: whatever is renamed above it, the part goes
        // into this folder.
        int err = 0;
        const SafePath::Fd root = SafePath::OpenFolder(rep, err);
        if (!root.ok()) {
            o = failure(err == ENOENT || err == ENOTDIR ? Fault::NoFolder : Fault::WriteFailed,
                        QByteArray(), err);
            o.entry = rep;
            return o;
        }
        const SafePath::Fd earlier = openEarlier(options.earlier, root.get());
        return unpackInto(text, root.get(), earlier.get(), options);
    } catch (...) {
        return failure(Fault::Internal, QByteArray(), ENOMEM);
    }
}

} // namespace PackedPart
