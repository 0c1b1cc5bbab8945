// The output: one entry's bytes into its new file, or, while they match the
// earlier version's file at the same place, into nothing but a comparison.

#include "files/packed/Output.h"
#include "files/clsFilesIntern.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace PackedPart {

namespace {

bool writeAllTo(int fd, const char *data, qint64 n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, size_t(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        n -= w;
    }
    return true;
}

} // namespace

// The earlier file is read a piece of this size at a time: small enough
// that a file differing early is not read much further.
constexpr qint64 kPiece = 128 * 1024;

EntryOutput::~EntryOutput()
{
    if (m_earlierFd >= 0) {
        // An earlier file that differs goes with the old version: its cached
        // bytes are let go here, where the workers also wait on the disk,
        // rather than in the old version's removal, which the run waits for.
        if (!same())
            FilesIntern::ForgetCachedBytes(m_earlierFd);
        ::close(m_earlierFd);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

void EntryOutput::compareWith(int fd, const struct stat &st)
{
    m_earlier = st;
    m_earlierFd = fd;
    m_earlierSize = qint64(st.st_size);
    m_comparing = true;
}

// The next `n` bytes of the earlier file, from where the comparison stands,
// are `data`.
bool EntryOutput::matches(const unsigned char *data, qint64 n)
{
    if (n > m_earlierSize - m_pos)
        return false;
    if (m_buffer.size() < size_t(std::min(n, kPiece)))
        m_buffer.resize(size_t(std::min(n, kPiece)));
    for (qint64 done = 0; done < n;) {
        const qint64 c = std::min(n - done, kPiece);
        const ssize_t r = ::pread(m_earlierFd, m_buffer.data(), size_t(c), off_t(m_pos + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || std::memcmp(m_buffer.data(), data + done, size_t(r)) != 0)
            return false;
        done += r;
    }
    return true;
}

// The first byte that differs: the new file is made, with the earlier
// file's bytes that matched before.
bool EntryOutput::diverge()
{
    m_comparing = false;
    if ((m_fd = m_create()) < 0)
        return false;
    if (m_pos > 0 && m_buffer.size() < size_t(std::min(m_pos, kPiece)))
        m_buffer.resize(size_t(std::min(m_pos, kPiece)));
    for (qint64 done = 0; done < m_pos;) {
        const ssize_t r = ::pread(m_earlierFd, m_buffer.data(),
                                  size_t(std::min(m_pos - done, kPiece)), off_t(done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            errno = r == 0 ? EIO : errno;
            return false;
        }
        if (!writeAllTo(m_fd, reinterpret_cast<const char *>(m_buffer.data()), qint64(r)))
            return false;
        done += r;
    }
    return true;
}

bool EntryOutput::write(const void *data, qint64 n)
{
    if (m_comparing) {
        if (matches(static_cast<const unsigned char *>(data), n)) {
            m_pos += n;
            return true;
        }
        if (!diverge())
            return false;
    }
    if (m_fd < 0 && (m_fd = m_create()) < 0)
        return false;
    return writeAllTo(m_fd, static_cast<const char *>(data), n);
}

bool EntryOutput::write(const iovec *pieces, int count)
{
    int k = 0;
    while (m_comparing && k < count) {
        if (!write(pieces[k].iov_base, qint64(pieces[k].iov_len)))
            return false;
        ++k;
    }
    if (k < count && m_fd < 0 && (m_fd = m_create()) < 0)
        return false;
    while (k < count) {
        const int n = std::min(count - k, IOV_MAX);
        ssize_t w = ::writev(m_fd, pieces + k, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        // A short write: the rest of that batch one piece at a time.
        for (int j = 0; j < n; ++j) {
            const iovec &v = pieces[k + j];
            const size_t done = std::min<size_t>(size_t(w), v.iov_len);
            w -= ssize_t(done);
            if (done < v.iov_len
                && !writeAllTo(m_fd, static_cast<const char *>(v.iov_base) + done,
                               qint64(v.iov_len - done)))
                return false;
        }
        k += n;
    }
    return true;
}

bool EntryOutput::restart()
{
    if (m_comparing) {
        m_pos = 0;
        return true;
    }
    return m_fd < 0 || (::ftruncate(m_fd, 0) == 0 && ::lseek(m_fd, 0, SEEK_SET) == 0);
}

int EntryOutput::file()
{
    if (m_fd < 0 && (m_comparing ? !diverge() : (m_fd = m_create()) < 0))
        return -1;
    return m_fd;
}

bool EntryOutput::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

} // namespace PackedPart
