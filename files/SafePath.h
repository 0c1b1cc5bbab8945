#pragma once
// Paths resolved once, folder by folder, without following a link that
// another account could have made: a run that holds a folder's descriptor
// acts below it, and no rename above it changes which files it touches.
//
// Each element is opened from the folder before it (the root of the disk,
// or the working folder for a relative path) without following a link. A
// link met on the way is followed only where no other account than the
// superuser and the run's own could have put it: in a folder of one of
// them that nobody else may write to, or in a sticky folder (as /tmp) when
// it belongs to one of them itself. The system's own links, as macOS's
// /tmp -> /private/tmp, stay allowed. Whole paths are never handed to the
// system, so a path longer than PATH_MAX is reached like any other.

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace SafePath {

// The error of a path refused for such a link; no errno has this value.
constexpr int UnsafeLink = -1000;

// A descriptor closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&o) noexcept : m_fd(o.release()) {}
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd = -1;
};

// The folder holding the last element of `path`, and that element in
// `leaf` ("" for the root of the disk). The last element is itself
// followed when it is a link allowed as above and `followLast`. Not ok with
// `err` (an errno, or UnsafeLink) on failure.
Fd OpenParent(const QString &path, QByteArray &leaf, int &err, bool followLast = false);

// The folder `path` itself, opened for reading.
Fd OpenFolder(const QString &path, int &err);

// The file `path`, opened with `flags` (O_NOFOLLOW is added for the last
// element) and `mode` when it is made.
Fd OpenFile(const QString &path, int flags, int &err, mode_t mode = 0666);

// Makes the folders of `path` that are missing, as "mkdir -p" would (the
// umask applies), and opens it.
Fd MakeFolders(const QString &path, int &err);

// The link that the calling thread's last refusal (UnsafeLink) met.
QString RefusedLink();

// "le chemin passe par le lien symbolique « … », qu'un autre compte a pu
// créer": the reason of an UnsafeLink refusal, naming the link.
QString UnsafeLinkReason();

// Removes the entry `name` of the folder `dfd`, a folder with everything
// below it, never following a link. False when something stayed.
bool RemoveTree(int dfd, const QByteArray &name);

} // namespace SafePath
