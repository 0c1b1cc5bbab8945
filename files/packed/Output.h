#pragma once
// Where the bytes of one unpacked entry go.

#include <QtGlobal>

#include <functional>
#include <vector>
#include <sys/stat.h>
#include <sys/uio.h>

namespace PackedPart {

// The bytes of one entry on their way to a new file. Given the file that
// stands at the same place in the version being replaced, they are only
// compared with it for as long as they match, so that a file the same to
// the byte can be taken as it is rather than written again. From the first
// byte that differs on, the new file is made and written, the bytes that
// matched copied from the earlier file.
class EntryOutput {
public:
    // `create` makes the new file: its descriptor, or -1 with errno.
    // `buffer` is where the earlier file is read, reused from one entry to
    // the next.
    EntryOutput(std::function<int()> create, std::vector<unsigned char> &buffer)
        : m_create(std::move(create)), m_buffer(buffer)
    {
    }
    ~EntryOutput();
    EntryOutput(const EntryOutput &) = delete;
    EntryOutput &operator=(const EntryOutput &) = delete;

    // Compares with the earlier file open at `fd` (closed here), of status
    // `st`.
    void compareWith(int fd, const struct stat &st);

    // False with errno.
    bool write(const void *data, qint64 n);
    bool write(const iovec *pieces, int count);
    // Everything written so far is taken back.
    bool restart();

    // Every byte matched the earlier file, to its end: nothing was written.
    bool same() const { return m_comparing && m_pos == m_earlierSize; }
    const struct stat &earlier() const { return m_earlier; }

    // The new file, made now if no byte came for it; -1 with errno.
    int file();
    // Closes the new file; false with errno.
    bool close();

private:
    bool matches(const unsigned char *data, qint64 n);
    bool diverge();

    std::function<int()> m_create;
    std::vector<unsigned char> &m_buffer;
    int m_fd = -1;
    int m_earlierFd = -1;
    bool m_comparing = false;
    qint64 m_earlierSize = 0;
    qint64 m_pos = 0;
    struct stat m_earlier {};
};

} // namespace PackedPart
