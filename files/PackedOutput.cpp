#include "files/PackedOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/mman.h>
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

EntryOutput::~EntryOutput()
{
    if (m_map)
        ::munmap(const_cast<unsigned char *>(m_map), size_t(m_earlierSize));
    if (m_fd >= 0)
        ::close(m_fd);
}

bool EntryOutput::compareWith(int fd, const struct stat &st)
{
    m_earlier = st;
    m_earlierSize = qint64(st.st_size);
    if (m_earlierSize > 0) {
        void *p = ::mmap(nullptr, size_t(m_earlierSize), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        ::madvise(p, size_t(m_earlierSize), MADV_SEQUENTIAL);
        m_map = static_cast<const unsigned char *>(p);
    }
    ::close(fd);
    m_comparing = true;
    return true;
}

// The first byte that differs: the new file is made, with what matched.
bool EntryOutput::diverge()
{
    m_comparing = false;
    m_fd = m_create();
    return m_fd >= 0 && writeAllTo(m_fd, reinterpret_cast<const char *>(m_map), m_pos);
}

bool EntryOutput::write(const void *data, qint64 n)
{
    if (m_comparing) {
        if (n <= m_earlierSize - m_pos && std::memcmp(m_map + m_pos, data, size_t(n)) == 0) {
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
    if (m_fd < 0) {
        m_comparing = false;
        if ((m_fd = m_create()) >= 0 && m_pos > 0
            && !writeAllTo(m_fd, reinterpret_cast<const char *>(m_map), m_pos))
            return -1;
    }
    return m_fd;
}

bool EntryOutput::close()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
}

} // namespace PackedPart
