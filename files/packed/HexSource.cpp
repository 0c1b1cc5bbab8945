// Packed parts: the hexadecimal text read as the archive it encodes, without
// ever holding the whole text, and where the archive's entries lie.

#include "files/packed/HexSource.h"
#include "files/packed/HexCodec.h"

#include <QFile>

#include <functional>
#include <mutex>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

// Sequential reads decode this much at once; isolated ones a small block.
constexpr qint64 kWindow = 1024 * 1024;
constexpr qint64 kSmall = 4096;

bool isDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

quint16 le16(const unsigned char *p) { return quint16(p[0] | (p[1] << 8)); }
quint32 le32(const unsigned char *p) { return quint32(le16(p)) | (quint32(le16(p + 2)) << 16); }
quint64 le64(const unsigned char *p) { return quint64(le32(p)) | (quint64(le32(p + 4)) << 32); }

bool hasSig(const unsigned char *p, unsigned char a, unsigned char b)
{
    return p[0] == 'P' && p[1] == 'K' && p[2] == a && p[3] == b;
}

} // namespace

// ---- HexText -----------------------------------------------------------------------

HexText::~HexText()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Outcome HexText::open(const QString &path)
{
    Outcome o;
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        o.error = errno;
        o.fault = o.error == ENOENT ? Fault::Missing : Fault::Unreadable;
        o.other = QStringLiteral("ouverture");
        return o;
    }
    if (S_ISDIR(st.st_mode)) {
        o.fault = Fault::Unreadable;
        o.error = EISDIR;
        o.other = QStringLiteral("ouverture");
    } else if (st.st_size == 0) {
        o.fault = Fault::Empty;
    } else if (st.st_size % 2 != 0) {
        // A line end after the digits is the usual cause: name it.
        char last = 0;
        o.fault = Fault::OddLength;
        if (::pread(m_fd, &last, 1, st.st_size - 1) == 1 && !isDigit(last)) {
            o.fault = Fault::BadDigit;
            o.position = st.st_size - 1;
        }
    }
    if (!o.ok())
        return o;
    m_size = st.st_size / 2;
    return o;
}

bool HexText::decode(qint64 pos, qint64 n, unsigned char *out, Scratch &scratch, bool quiet)
{
    char *hex = reinterpret_cast<char *>(scratch.get(2 * n));
    qint64 got = 0;
    while (got < 2 * n) {
        const ssize_t r = ::pread(m_fd, hex + got, size_t(2 * n - got), off_t(2 * pos + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            Outcome o;
            o.fault = Fault::Unreadable;
            o.error = r < 0 ? errno : EIO;   // the part shrank under us
            o.other = QStringLiteral("lecture");
            if (!quiet)
                m_fault.set(o);
            return false;
        }
        got += r;
    }
    if (!DecodeHex(hex, 2 * n, out)) {
        Outcome o;
        o.fault = Fault::BadDigit;
        for (qint64 i = 0; i < 2 * n; ++i)
            if (!isDigit(hex[i])) {
                o.position = 2 * pos + i;
                break;
            }
        if (!quiet)
            m_fault.set(o);
        return false;
    }
    std::lock_guard<std::mutex> l(m_coverLock);
    m_covered.emplace_back(pos, pos + n);
    return true;
}

bool HexText::checkRest()
{
    std::vector<std::pair<qint64, qint64>> covered;
    {
        std::lock_guard<std::mutex> l(m_coverLock);
        covered.swap(m_covered);
    }
    covered.emplace_back(m_size, m_size);
    std::sort(covered.begin(), covered.end());
    Scratch hex, out;
    qint64 checked = 0;   // everything before this is known good
    for (const auto &c : covered) {
        while (checked < c.first) {
            const qint64 n = std::min<qint64>(c.first - checked, kWindow);
            if (!decode(checked, n, out.get(n), hex))
                return false;
            checked += n;
        }
        checked = std::max(checked, c.second);
    }
    return true;
}

// ---- HexReader ---------------------------------------------------------------------

struct HexReader::ErrorBox {
    zip_error_t error;
    ErrorBox() { zip_error_init(&error); }
    ~ErrorBox() { zip_error_fini(&error); }
};

HexReader::HexReader(HexText &text)
    : m_text(text), m_error(new ErrorBox)
{
}

HexReader::~HexReader() = default;

static zip_int64_t sourceCallback(void *state, void *data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    return static_cast<HexReader *>(state)->command(data, len, int(cmd));
}

zip *HexReader::openArchive(Outcome &outcome)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t *src = zip_source_function_create(&sourceCallback, this, &err);
    zip_t *za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        if (src)
            zip_source_free(src);
        outcome = m_text.fault();
        if (outcome.ok())
            outcome.fault = zip_error_code_zip(&err) == ZIP_ER_MEMORY ? Fault::Internal
                                                                       : Fault::NotZip;
        if (outcome.fault == Fault::Internal)
            outcome.error = ENOMEM;
    }
    zip_error_fini(&err);
    return za;
}

qint64 HexReader::command(void *data, quint64 len, int cmd)
{
    switch (zip_source_cmd_t(cmd)) {
    case ZIP_SOURCE_OPEN:
        m_pos = 0;
        m_lastEnd = -1;
        return 0;
    case ZIP_SOURCE_READ:
        return read(static_cast<unsigned char *>(data), qint64(std::min<quint64>(len, 1u << 30)));
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_STAT: {
        if (len < sizeof(zip_stat_t)) {
            zip_error_set(&m_error->error, ZIP_ER_INVAL, 0);
            return -1;
        }
        auto *st = static_cast<zip_stat_t *>(data);
        zip_stat_init(st);
        st->size = zip_uint64_t(m_text.size());
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&m_error->error, data, len);
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t p = zip_source_seek_compute_offset(
            zip_uint64_t(m_pos), zip_uint64_t(m_text.size()), data, len, &m_error->error);
        if (p < 0)
            return -1;
        m_pos = p;
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return m_pos;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&m_error->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

qint64 HexReader::read(unsigned char *out, qint64 n)
{
    if (m_pos >= m_text.size())
        return 0;
    n = std::min(n, m_text.size() - m_pos);
    for (qint64 done = 0; done < n;) {
        const qint64 p = m_pos + done;
        if (p >= m_winStart && p < m_winStart + m_winLen) {
            const qint64 c = std::min(n - done, m_winStart + m_winLen - p);
            std::memcpy(out + done, m_window.data() + (p - m_winStart), size_t(c));
            done += c;
            continue;
        }
        // A run of reads that follow one another doubles how far ahead it
        // decodes, up to a window; never past the entry being read.
        const bool sequential = done > 0 || p == m_lastEnd;
        m_ahead = sequential ? std::min(2 * m_ahead, kWindow) : kSmall;
        const qint64 end = m_limit > p ? std::min(m_limit, m_text.size()) : m_text.size();
        const qint64 need = std::min(n - done, kWindow);
        const qint64 len = std::max(need, std::min(m_ahead, end - p));
        if (!m_text.decode(p, len, m_window.get(len), m_hex, m_quiet)) {
            m_winLen = 0;
            zip_error_set(&m_error->error, ZIP_ER_READ, EIO);
            return -1;
        }
        m_winStart = p;
        m_winLen = len;
        blankPadding();
    }
    m_pos += n;
    m_lastEnd = m_pos;
    return n;
}

// libzip refuses an extra field that ends in stray bytes other than zeros,
// where unzip and Python skip them: it is shown zeros there, which it skips.
void HexReader::blankPadding()
{
    const auto &padding = m_text.padding();
    const qint64 end = m_winStart + m_winLen;
    auto it = std::lower_bound(padding.begin(), padding.end(),
                               std::make_pair(m_winStart - 4, qint64(0)));
    for (; it != padding.end() && it->first < end; ++it) {
        const qint64 from = std::max(it->first, m_winStart), to = std::min(it->second, end);
        if (from < to)
            std::memset(m_window.data() + (from - m_winStart), 0, size_t(to - from));
    }
}

bool HexReader::readAt(qint64 pos, qint64 n, unsigned char *out)
{
    if (pos < 0 || n < 0 || pos > m_text.size() || n > m_text.size() - pos)
        return false;
    m_pos = pos;
    return read(out, n) == n;
}

// ---- Layout ------------------------------------------------------------------------

namespace {

// Walks the records of an extra field. A record whose length runs past the
// field is damage; a tail too short to hold a record header is padding
// (alignment tools leave it), and goes to `tail`.
bool walkExtra(const unsigned char *f, qint64 len, qint64 &tail,
               const std::function<bool(quint16 id, const unsigned char *data, quint16 size)> &record)
{
    qint64 x = 0;
    for (; x + 4 <= len;) {
        const quint16 id = le16(f + x), sz = le16(f + x + 2);
        if (x + 4 + sz > len)
            return false;
        if (record && !record(id, f + x + 4, sz))
            return false;
        x += 4 + sz;
    }
    tail = len - x;
    return true;
}

} // namespace

bool ReadLayout(HexReader &reader, qint64 archiveSize, std::vector<EntrySpan> &spans,
                qint64 &centralStart, std::vector<std::pair<qint64, qint64>> &padding)
{
    spans.clear();
    padding.clear();
    const qint64 tailLen = std::min<qint64>(archiveSize, 65535 + 22);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLen));
    if (tailLen < 22 || !reader.readAt(archiveSize - tailLen, tailLen, tail.data()))
        return false;
    qint64 i = tailLen - 22;
    for (; i >= 0; --i)
        if (hasSig(&tail[size_t(i)], 5, 6) && i + 22 + le16(&tail[size_t(i) + 20]) <= tailLen)
            break;
    if (i < 0)
        return false;
    const unsigned char *e = &tail[size_t(i)];
    const qint64 eocd = archiveSize - tailLen + i;
    quint64 count = le16(e + 10), cdSize = le32(e + 12), cdOff = le32(e + 16);
    qint64 cdLimit = eocd;
    unsigned char loc[20], z64[56];
    if (eocd >= 20 && reader.readAt(eocd - 20, 20, loc) && hasSig(loc, 6, 7)) {
        const quint64 z64Pos = le64(loc + 8);
        if (z64Pos > quint64(eocd - 20) || !reader.readAt(qint64(z64Pos), 56, z64)
            || !hasSig(z64, 6, 6))
            return false;
        count = le64(z64 + 32);
        cdSize = le64(z64 + 40);
        cdOff = le64(z64 + 48);
        cdLimit = qint64(z64Pos);
    }
    if (cdOff > quint64(cdLimit) || cdSize > quint64(cdLimit) - cdOff
        || count > cdSize / 46)
        return false;
    qint64 pos = qint64(cdOff);
    const qint64 cdEnd = pos + qint64(cdSize);
    std::vector<unsigned char> extra;
    spans.reserve(size_t(count));
    for (quint64 k = 0; k < count; ++k) {
        unsigned char h[46];
        if (pos + 46 > cdEnd || !reader.readAt(pos, 46, h) || !hasSig(h, 1, 2))
            return false;
        quint64 usize = le32(h + 24), csize = le32(h + 20), lho = le32(h + 42);
        const qint64 nameLen = le16(h + 28), extraLen = le16(h + 30), commentLen = le16(h + 32);
        extra.resize(size_t(extraLen));
        if (!reader.readAt(pos + 46 + nameLen, extraLen, extra.data()))
            return false;
        qint64 pad = 0;
        quint32 pieceSize = 0;
        std::vector<quint32> pieces;
        const bool wellFormed = walkExtra(
            extra.data(), extraLen, pad, [&](quint16 id, const unsigned char *f, quint16 sz) {
                // A record of that id not in our form is another tool's.
                if (id == kPiecesId && sz >= 8 && sz % 4 == 0) {
                    pieceSize = le32(f);
                    pieces.resize(sz / 4 - 1);
                    for (size_t p = 0; p < pieces.size(); ++p)
                        pieces[p] = le32(f + 4 + 4 * p);
                }
                if (id != 1)
                    return true;
                int used = 0;
                for (quint64 *field : {&usize, &csize, &lho}) {
                    if (*field != 0xFFFFFFFFu)
                        continue;
                    if (used + 8 > sz)
                        return false;
                    *field = le64(f + used);
                    used += 8;
                }
                return true;
            });
        if (!wellFormed)
            return false;
        if (pad > 0)
            padding.emplace_back(pos + 46 + nameLen + extraLen - pad, pos + 46 + nameLen + extraLen);
        if (lho > quint64(archiveSize) || csize > quint64(archiveSize) || usize > quint64(1) << 62)
            return false;
        EntrySpan span;
        span.header = qint64(lho);
        span.compSize = qint64(csize);
        span.size = qint64(usize);
        span.crc = le32(h + 16);
        span.flags = le16(h + 8);
        span.method = le16(h + 10);
        span.pieceSize = pieceSize;
        span.pieces = std::move(pieces);
        span.name.resize(nameLen);
        if (!reader.readAt(pos + 46, nameLen, reinterpret_cast<unsigned char *>(span.name.data())))
            return false;
        spans.push_back(span);
        pos += 46 + nameLen + extraLen + commentLen;
    }
    if (pos > cdEnd)
        return false;
    centralStart = qint64(cdOff);
    return true;
}

Outcome ReadSpans(HexText &text, std::vector<EntrySpan> &spans, qint64 &centralStart)
{
    HexReader layout(text);
    std::vector<std::pair<qint64, qint64>> padding;
    if (!ReadLayout(layout, text.size(), spans, centralStart, padding))
        return text.fault().ok() ? failure(Fault::NotZip) : text.fault();
    text.setPadding(std::move(padding));
    return Outcome();
}

Outcome OpenSpans(HexText &text, const QString &hexPath, std::vector<EntrySpan> &spans)
{
    const Outcome o = text.open(hexPath);
    if (!o.ok())
        return o;
    qint64 central = 0;
    return ReadSpans(text, spans, central);
}

bool SpansApart(HexReader &reader, std::vector<EntrySpan> &spans, qint64 centralStart)
{
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return spans[a].header < spans[b].header; });
    qint64 previousEnd = 0;
    for (size_t i : order) {
        EntrySpan &s = spans[i];
        unsigned char h[30];
        if (s.header < previousEnd || !reader.readAt(s.header, 30, h) || !hasSig(h, 3, 4)
            || le16(h + 8) != s.method || le16(h + 26) != s.name.size())
            return false;
        QByteArray name(s.name.size(), Qt::Uninitialized);
        if (!reader.readAt(s.header + 30, name.size(), reinterpret_cast<unsigned char *>(name.data()))
            || name != s.name)
            return false;
        // Without a data descriptor the local header repeats the checksum
        // and sizes (zip tools writing to a pipe put a size there anyway).
        const quint32 lcsize = le32(h + 18), lsize = le32(h + 22);
        if (!(le16(h + 6) & 8)
            && (le32(h + 14) != s.crc
                || (lcsize != 0xFFFFFFFFu && lcsize != quint64(s.compSize))
                || (lsize != 0xFFFFFFFFu && lsize != quint64(s.size))))
            return false;
        std::vector<unsigned char> extra(le16(h + 28));
        qint64 pad = 0;
        if (!reader.readAt(s.header + 30 + name.size(), qint64(extra.size()), extra.data())
            || !walkExtra(extra.data(), qint64(extra.size()), pad, {}))
            return false;
        s.end = s.header + 30 + le16(h + 26) + le16(h + 28) + s.compSize;
        if (s.end > centralStart)
            return false;
        previousEnd = s.end;
    }
    return true;
}

} // namespace PackedPart
