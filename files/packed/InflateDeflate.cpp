// The Deflate roads that do not hold an entry whole: stored blocks copied as
// they are, pieces inflated one at a time, and zlib's stream.

#include "files/packed/InflateRoads.h"
#include "files/packed/Output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>

namespace PackedPart {

namespace {

// Incompressible files are packed as Deflate streams of stored blocks: their
// bytes are written straight from the decoded text, without going through
// an inflater. Not taken when the stream holds another kind of block;
// whatever was written is then taken back, for another road.
class StoredBlocksRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) override;

private:
    bool ensure(qint64 need);
    bool flush();

    // The entry under way: what is still to decode, what is decoded in
    // `m_in`, the bytes waiting to be written.
    const EntryRecord *m_e = nullptr;
    EntryOutput *m_out = nullptr;
    unsigned char *m_in = nullptr;
    qint64 m_pos = 0, m_left = 0, m_cur = 0, m_have = 0;
    std::vector<iovec> m_pending;
    Outcome m_why;   // what failed, when ensure() is false
};

bool StoredBlocksRoad::flush()
{
    const bool done = m_out->write(m_pending.data(), int(m_pending.size()));
    m_pending.clear();
    return done;
}

// At least `need` decoded bytes from m_cur on.
bool StoredBlocksRoad::ensure(qint64 need)
{
    while (m_have - m_cur < need) {
        if (m_left == 0) {
            m_why = failure(Fault::Corrupt, m_e->path);   // the data ends inside a block
            return false;
        }
        if (!flush()) {
            m_why = failure(Fault::WriteFailed, m_e->path, errno);
            return false;
        }
        std::memmove(m_in, m_in + m_cur, size_t(m_have - m_cur));
        m_have -= m_cur;
        m_cur = 0;
        const qint64 c = std::min(kChunk - m_have, m_left);
        if (!m_run.text.decode(m_pos, c, m_in + m_have, m_b.hex)) {
            m_why = m_run.text.fault();
            return false;
        }
        m_pos += c;
        m_left -= c;
        m_have += c;
    }
    return true;
}

Outcome StoredBlocksRoad::inflate(const EntryRecord &e, EntryOutput &out, bool &taken)
{
    taken = true;
    m_e = &e;
    m_out = &out;
    m_in = m_b.in.get(kChunk);
    m_pos = e.data, m_left = e.compSize, m_cur = 0, m_have = 0;
    m_pending.clear();
    qint64 total = 0;
    quint32 crc = 0;
    for (;;) {
        // The block's type first: a short stream of another kind is not
        // damaged for all that.
        if (!ensure(1))
            return m_why;
        if ((m_in[m_cur] >> 1) & 3) {
            // Another kind of block: this road is not for this entry.
            taken = false;
            if (total > 0) {
                m_run.written.fetch_sub(total, std::memory_order_relaxed);
                if (!out.restart())
                    return failure(Fault::WriteFailed, e.path, errno);
            }
            return Outcome();
        }
        if (!ensure(5))
            return m_why;
        const unsigned char *h = m_in + m_cur;
        const qint64 len = h[1] | (h[2] << 8);
        if ((len ^ (h[3] | (h[4] << 8))) != 0xFFFF)
            return failure(Fault::Corrupt, e.path);
        const bool last = h[0] & 1;
        m_cur += 5;
        if (total + len > e.size)
            return failure(Fault::TooLarge, e.path);
        for (qint64 rest = len; rest > 0;) {
            if (!ensure(1))
                return m_why;
            const qint64 n = std::min(rest, m_have - m_cur);
            crc = libdeflate_crc32(crc, m_in + m_cur, size_t(n));
            m_pending.push_back(iovec{m_in + m_cur, size_t(n)});
            m_cur += n;
            rest -= n;
        }
        total += len;
        m_run.written.fetch_add(len, std::memory_order_relaxed);
        if (last || m_run.fault.failed())
            break;
    }
    if (!flush())
        return failure(Fault::WriteFailed, e.path, errno);
    if (!m_run.fault.failed() && (total != e.size || crc != e.crc))
        return failure(Fault::Corrupt, e.path);
    return Outcome();
}

// A Deflate entry in pieces (kPiecesId) goes through libdeflate a piece at
// a time: the 32 KiB of plain data before a piece are put in front of it as
// a stored block, an empty final block after it. Not taken, what it wrote
// taken back, when the pieces do not make up the entry: zlib's stream has
// the last word.
class PiecesRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) override;

private:
    static constexpr qint64 kWindow = 32 * 1024, kHead = 5, kMostPiece = 4 * 1024 * 1024;
    // The packed size of the last piece, or 0 when the record does not
    // describe the entry.
    static qint64 lastPacked(const EntryRecord &e, qint64 &most);
};

qint64 PiecesRoad::lastPacked(const EntryRecord &e, qint64 &most)
{
    const qint64 piece = e.pieceSize, count = qint64(e.pieces.size()) + 1;
    if (count < 2 || piece <= 0 || piece > kMostPiece || (count - 1) * piece >= e.size
        || count * piece < e.size)
        return 0;
    qint64 before = 0;
    most = 0;
    for (quint32 p : e.pieces) {
        before += p;
        most = std::max<qint64>(most, p);
    }
    const qint64 last = e.compSize - before;
    most = std::max(most, last);
    // Deflate never needs more than twice the plain size.
    return last <= 0 || most > 2 * piece + 64 ? 0 : last;
}

Outcome PiecesRoad::inflate(const EntryRecord &e, EntryOutput &out, bool &taken)
{
    taken = false;
    qint64 most = 0;
    const qint64 lastSize = m_b.inflater ? lastPacked(e, most) : 0;
    if (lastSize <= 0)
        return Outcome();
    const qint64 piece = e.pieceSize, count = qint64(e.pieces.size()) + 1;
    unsigned char *in = m_b.in.get(kHead + kWindow + most + 2);
    unsigned char *plain = m_b.out.get(kWindow + piece);
    qint64 pos = e.data, total = 0, window = 0;
    quint32 crc = 0;
    bool whole = true;
    for (qint64 i = 0; i < count && whole && !m_run.fault.failed(); ++i) {
        const bool last = i == count - 1;
        const qint64 packed = last ? lastSize : e.pieces[size_t(i)];
        const qint64 size = last ? e.size - total : piece;
        unsigned char *at = in;
        if (window > 0) {   // its bytes are in place already
            at[0] = 0;
            at[1] = window & 0xFF;
            at[2] = (window >> 8) & 0xFF;
            at[3] = ~window & 0xFF;
            at[4] = (~window >> 8) & 0xFF;
            at += kHead + window;
        }
        if (!decode(pos, packed, at))
            return m_run.text.fault();
        at += packed;
        if (!last) {
            *at++ = 0x03;
            *at++ = 0x00;
        }
        size_t used = 0, produced = 0;
        whole = libdeflate_deflate_decompress_ex(m_b.inflater, in, size_t(at - in), plain,
                                                 size_t(window + size), &used, &produced)
                    == LIBDEFLATE_SUCCESS
                && qint64(used) == at - in && qint64(produced) == window + size;
        if (!whole)
            break;
        crc = libdeflate_crc32(crc, plain + window, size_t(size));
        if (Outcome o = write(e, out, plain + window, size); !o.ok())
            return o;
        total += size;
        pos += packed;
        const qint64 next = std::min(kWindow, window + size);
        std::memcpy(in + kHead, plain + window + size - next, size_t(next));
        window = next;
    }
    if (m_run.fault.failed() || (whole && crc == e.crc)) {
        taken = true;
        return Outcome();
    }
    m_run.written.fetch_sub(total, std::memory_order_relaxed);
    if (total > 0 && !out.restart())
        return failure(Fault::WriteFailed, e.path, errno);
    return Outcome();
}

// A Deflate entry too large to inflate whole streams through zlib; no more
// than one chunk past the declared size is ever inflated, which is enough to
// tell that an entry inflates beyond it.
class StreamRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    Outcome inflate(const EntryRecord &e, EntryOutput &dest, bool &taken) override
    {
        taken = true;
        z_stream &zs = m_b.stream;
        if (!m_b.streamReady) {
            if (inflateInit2(&zs, -15) != Z_OK)
                return failure(Fault::Internal, e.path, ENOMEM);
            m_b.streamReady = true;
        } else if (inflateReset(&zs) != Z_OK) {
            return failure(Fault::Internal, e.path, ENOMEM);
        }
        unsigned char *in = m_b.in.get(kChunk);
        unsigned char *out = m_b.out.get(kChunk);
        zs.avail_in = 0;
        qint64 pos = e.data, left = e.compSize, total = 0;
        quint32 crc = 0;
        while (!m_run.fault.failed()) {
            if (zs.avail_in == 0 && left > 0) {
                const qint64 c = std::min(kChunk, left);
                if (!m_run.text.decode(pos, c, in, m_b.hex))
                    return m_run.text.fault();
                zs.next_in = in;
                zs.avail_in = uInt(c);
                pos += c;
                left -= c;
            }
            zs.next_out = out;
            zs.avail_out = uInt(kChunk);
            const int rc = ::inflate(&zs, Z_NO_FLUSH);
            if (rc == Z_MEM_ERROR)
                return failure(Fault::Internal, e.path, ENOMEM);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                return failure(Fault::Corrupt, e.path);
            const qint64 produced = kChunk - qint64(zs.avail_out);
            total += produced;
            if (total > e.size)
                return failure(Fault::TooLarge, e.path);
            if (produced > 0) {
                crc = libdeflate_crc32(crc, out, size_t(produced));
                if (Outcome o = write(e, dest, out, produced); !o.ok())
                    return o;
            }
            if (rc == Z_STREAM_END)
                break;
            // The data ran out before the stream's end.
            if (zs.avail_in == 0 && left == 0 && produced == 0)
                return failure(Fault::Corrupt, e.path);
        }
        if (!m_run.fault.failed() && (total != e.size || crc != e.crc))
            return failure(Fault::Corrupt, e.path);
        return Outcome();
    }
};

} // namespace

std::unique_ptr<Inflater> MakeStoredBlocksRoad(InflateRun &run, Buffers &buffers)
{
    return std::make_unique<StoredBlocksRoad>(run, buffers);
}

std::unique_ptr<Inflater> MakePiecesRoad(InflateRun &run, Buffers &buffers)
{
    return std::make_unique<PiecesRoad>(run, buffers);
}

std::unique_ptr<Inflater> MakeStreamRoad(InflateRun &run, Buffers &buffers)
{
    return std::make_unique<StreamRoad>(run, buffers);
}

} // namespace PackedPart
