// Packed parts: the hexadecimal text read as the archive it encodes, without
// ever holding the whole text.

#include "files/packed/HexSource.h"
#include "files/packed/HexCodec.h"
#include "files/clsFilesIntern.h"

#include <QFile>

#include <functional>
#include <mutex>

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace PackedPart {

namespace {

// Sequential reads decode this much at once; isolated ones a small block.
constexpr qint64 kWindow = 1024 * 1024;
constexpr qint64 kSmall = 4096;

// Upper case only, the same set the vector code in HexCodec.cpp accepts: decode() uses this to
// find the digit that DecodeHex refused.
bool isDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

// ---- Scratch -----------------------------------------------------------------------

namespace {

constexpr size_t kHuge = 2 * 1024 * 1024;

// Blocks of at most kLargest bytes, kMost in all; larger ones, and any
// beyond, go back to the system, so that the pool never holds much more
// than the readers and workers of one part had at once.
class ScratchPool {
public:
    // The smallest block of at least `bytes`, whose size goes to `bytes`.
    void *take(size_t &bytes)
    {
        std::lock_guard<std::mutex> l(m_lock);
        // An index equal to the size stands for "none found yet"; an empty pool therefore returns
        // null and the caller allocates.
        size_t best = m_blocks.size();
        for (size_t i = 0; i < m_blocks.size(); ++i)
            if (m_blocks[i].second >= bytes
                && (best == m_blocks.size() || m_blocks[i].second < m_blocks[best].second))
                best = i;
        if (best == m_blocks.size())
            return nullptr;
        void *p = m_blocks[best].first;
        bytes = m_blocks[best].second;
        // The order of blocks has no meaning, so the last one fills the hole instead of shifting
        // the rest.
        m_blocks[best] = m_blocks.back();
        m_blocks.pop_back();
        m_held -= bytes;
        return p;
    }
    void give(void *p, size_t bytes)
    {
        {
            std::lock_guard<std::mutex> l(m_lock);
            if (bytes <= kLargest && m_held + bytes <= kMost) {
                m_blocks.emplace_back(p, bytes);
                m_held += bytes;
                return;
            }
        }
        // Reached only once the lock is released, so other threads do not wait while the system
        // takes the memory back.
        std::free(p);
    }

private:
    static constexpr size_t kLargest = 4 * 1024 * 1024, kMost = 24 * 1024 * 1024;
    std::mutex m_lock;
    std::vector<std::pair<void *, size_t>> m_blocks;
    size_t m_held = 0;
};

// Never destroyed: a Scratch may outlive any other static object.
ScratchPool &pool()
{
    static ScratchPool *const p = new ScratchPool;
    return *p;
}

} // namespace

unsigned char *Scratch::grow(qint64 n)
{
    // Rounded up to whole huge pages: 1 byte takes 2 MiB, 2 MiB + 1 byte takes 4 MiB.
    size_t bytes = (size_t(n) + kHuge - 1) / kHuge * kHuge;
    // Giving the old block back first lets the pool hand it to someone else, so its contents are
    // lost on growth. It also leaves this object empty, not dangling, if the allocation below
    // throws.
    release();
    // take() may raise `bytes` to the size of a larger block; m_size must record that real size,
    // because release() passes it back for the pool's accounting.
    m_data = static_cast<unsigned char *>(pool().take(bytes));
    if (!m_data) {
        void *p = nullptr;
        if (::posix_memalign(&p, kHuge, bytes) != 0)
            throw std::bad_alloc();
        FilesIntern::AdviseHugePages(p, bytes);
        m_data = static_cast<unsigned char *>(p);
    }
    m_size = qint64(bytes);
    return m_data;
}

void Scratch::release()
{
    if (m_data)
        pool().give(m_data, size_t(m_size));
    m_data = nullptr;
    m_size = 0;
}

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
        // For 100 digits and a newline, the size is 101 and the fault becomes BadDigit at position
        // 100; an odd text that ends in a digit stays OddLength. Two stray characters keep the
        // length even and are found only by decoding.
        if (::pread(m_fd, &last, 1, st.st_size - 1) == 1 && !isDigit(last)) {
            o.fault = Fault::BadDigit;
            o.position = st.st_size - 1;
        }
    }
    if (!o.ok())
        return o;
    // Set only on success, in archive bytes: half the number of characters.
    m_size = st.st_size / 2;
    return o;
}

bool HexText::decode(qint64 pos, qint64 n, unsigned char *out, Scratch &scratch, bool quiet)
{
    char *hex = reinterpret_cast<char *>(scratch.get(2 * n));
    qint64 got = 0;
    while (got < 2 * n) {
        // pread takes its own offset and leaves the descriptor's alone, which is what lets several
        // threads decode through one m_fd. It may return less than asked, hence the loop.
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
        // The text is searched only after a failure. The position counts characters of the text,
        // not archive bytes: with pos 10, a bad digit at i = 3 is character 23.
        for (qint64 i = 0; i < 2 * n; ++i)
            if (!isDigit(hex[i])) {
                o.position = 2 * pos + i;
                break;
            }
        if (!quiet)
            m_fault.set(o);
        return false;
    }
    // Noted only after success, so a stretch that failed quietly stays uncovered and checkRest()
    // decodes it again, this time recording the fault.
    std::lock_guard<std::mutex> l(m_coverLock);
    m_covered.emplace_back(pos, pos + n);
    return true;
}

bool HexText::checkRest()
{
    std::vector<std::pair<qint64, qint64>> covered;
    {
        std::lock_guard<std::mutex> l(m_coverLock);
        // The list is taken out and the lock dropped because decode() below locks it again to add
        // its own stretches.
        covered.swap(m_covered);
    }
    // An empty range at the end makes the loop also check what follows the last covered stretch.
    // With size 100 and [0, 40) and [30, 60) covered, only [60, 100) is decoded.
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
        // Ranges may overlap or nest, so the mark must never move back.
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

// Defined here, where ErrorBox is complete, as the unique_ptr to it needs.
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
        // A failed zip_open_from_source leaves the source with the caller; after a success the
        // archive owns it.
        if (src)
            zip_source_free(src);
        // A fault of the text explains the failure better than libzip's error does, so it goes
        // first.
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
        // A read may return less than asked, so huge requests are simply capped at 1 GiB.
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
        // libzip's own set for a source that reads and seeks; its list form,
        // zip_source_make_command_bitmap, would have to pass through the
        // installer's on-demand libzip.
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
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
    // Each round either copies from the window or decodes a new one starting at p, which the next
    // round copies from.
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
        // Changes only when the window misses: an isolated read decodes 4096 bytes, the next miss
        // in the same run 8192, then 16384, up to 1 MiB.
        m_ahead = sequential ? std::min(2 * m_ahead, kWindow) : kSmall;
        const qint64 end = m_limit > p ? std::min(m_limit, m_text.size()) : m_text.size();
        const qint64 need = std::min(n - done, kWindow);
        // The limit holds back only the read-ahead; bytes actually asked for are decoded even
        // beyond it. Neither term exceeds kWindow, which bounds the buffer.
        const qint64 len = std::max(need, std::min(m_ahead, end - p));
        if (!m_text.decode(p, len, m_window.get(len), m_hex, m_quiet)) {
            // The buffer may have been replaced or partly overwritten, so the old window no longer
            // describes it.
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
    // Starting 4 bytes early finds a range that begins just before the window: with a window at
    // 1000, [998, 1001) is found and byte 1000 cleared. This relies on the ranges being sorted and
    // only a few bytes long.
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
    // Comparing `n` with what is left avoids the overflow that pos + n could cause.
    if (pos < 0 || n < 0 || pos > m_text.size() || n > m_text.size() - pos)
        return false;
    // Moves the same position that libzip's reads use, and shares their window.
    m_pos = pos;
    return read(out, n) == n;
}

} // namespace PackedPart
