#pragma once
// The hexadecimal source: a part's text file read as the bytes of the archive
// it encodes, in ranges, by several threads at once, without ever holding the
// whole text; and the view of it that libzip reads through. Takes the part's
// path; gives archive bytes, or the first bad digit or failed read as the
// part's fault. Where the entries lie is the layout's (Layout.h).

#include "files/packed/Intern.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct zip;

namespace PackedPart {

// Memory that is reused from one read to the next and never cleared: the
// bytes are always written before they are read. It is taken in huge pages
// where the system has them: a first touch of each small page costs more
// than inflating into it. The system clears each huge page at its first
// touch, so blocks given back go to a pool shared by the whole program, for
// the next reader or worker, of this part or the next: a run clears each
// block once rather than once per reader.
class Scratch {
public:
    Scratch() = default;
    ~Scratch() { release(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // At least `n` bytes, whatever they hold.
    unsigned char *get(qint64 n) { return n <= m_size ? m_data : grow(n); }
    unsigned char *data() const { return m_data; }

    // Gives back the memory when more than `most` bytes are held.
    void keep(qint64 most)
    {
        if (m_size > most)
            release();
    }

private:
    unsigned char *grow(qint64 n);
    void release();

    unsigned char *m_data = nullptr;
    qint64 m_size = 0;
};

// The hexadecimal text of a part, read as the archive it encodes: byte i of
// the archive is made of characters 2i and 2i+1. Several readers may decode
// it at once. Every stretch decoded is checked and noted, so that at the end
// the few stretches nobody read (gaps between entries) can be checked too.
class HexText {
public:
    ~HexText();
    Outcome open(const QString &path);
    qint64 size() const { return m_size; }

    // Decodes archive bytes [pos, pos + n) into `out`, reading the text into
    // the caller's `scratch`. False, with the fault recorded unless `quiet`,
    // on a bad digit or a failed read.
    bool decode(qint64 pos, qint64 n, unsigned char *out, Scratch &scratch,
                bool quiet = false);
    // Checks every stretch that no decode covered; false on a bad digit.
    bool checkRest();
    Outcome fault() const { return m_fault.get(); }

    // Archive byte ranges that readers made afterwards see as zeros: the
    // padding of extra fields found by ReadDirectory, sorted.
    void setPadding(std::vector<std::pair<qint64, qint64>> padding) { m_padding = std::move(padding); }
    const std::vector<std::pair<qint64, qint64>> &padding() const { return m_padding; }

private:
    std::vector<std::pair<qint64, qint64>> m_padding;
    int m_fd = -1;
    qint64 m_size = 0;
    std::mutex m_coverLock;
    std::vector<std::pair<qint64, qint64>> m_covered;
    FirstFault m_fault;
};

// One thread's view of a HexText, as a read-only libzip source. Reads that
// follow one another are served from a large decoded window; isolated reads
// (headers) decode only a few kilobytes around them.
class HexReader {
public:
    explicit HexReader(HexText &text);
    ~HexReader();
    HexReader(const HexReader &) = delete;
    HexReader &operator=(const HexReader &) = delete;

    // Opens the archive; null on failure with `outcome` filled. The archive
    // must be discarded before the reader goes away. (libzip's own
    // consistency check refuses what zip writes to a pipe; LocateEntries makes
    // the same checks without that fault.)
    zip *openArchive(Outcome &outcome);
    // Reads archive bytes at `pos`; false when they are not all there.
    bool readAt(qint64 pos, qint64 n, unsigned char *out);
    // Reads ahead no further than `end` (the end of the entry being read).
    void setLimit(qint64 end) { m_limit = end; }
    // A reader whose failures are not recorded as the part's fault: what it
    // finds is read again, in order, by one that records.
    void setQuiet() { m_quiet = true; }

    // libzip's source callback.
    qint64 command(void *data, quint64 len, int cmd);

private:
    qint64 read(unsigned char *out, qint64 n);
    void blankPadding();

    HexText &m_text;
    Scratch m_window;   // at most kWindow bytes, taken as they are needed
    Scratch m_hex;
    qint64 m_winStart = 0, m_winLen = 0;
    qint64 m_pos = 0, m_lastEnd = -1;
    qint64 m_ahead = 0, m_limit = -1;

    bool m_quiet = false;
    struct ErrorBox;
    std::unique_ptr<ErrorBox> m_error;
};

} // namespace PackedPart
