// The inflaters, and the choice of one per entry. Stored and Deflate entries
// are read straight from the text, a chunk at a time; entries of other
// methods go through libzip.

#include "files/packed/Inflate.h"
#include "files/packed/InflateRoads.h"
#include "files/packed/Output.h"

#include <zip.h>

namespace PackedPart {

namespace {

// Entries are inflated whole by libdeflate, several times faster than
// zlib's stream, while their packed and plain bytes fit what is left of
// this memory, shared by all workers; the others go a piece at a time
// (Pieces), or stream through zlib in chunks, so that memory never follows
// the size of an entry. An entry just under the budget sets a run's peak,
// so the budget stays well below the 64 MiB a whole installation may take.
constexpr qint64 kWholeMemory = 28 * 1024 * 1024;

// What a worker keeps of its buffers after a large entry: enough for the
// files most products are made of, without holding on to the rare large
// one's memory for the rest of the part.
constexpr qint64 kKeptMemory = 4 * 1024 * 1024;

// A Deflate entry inflated in one go and checked against its declared size
// and checksum.
class WholeRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) override
    {
        taken = true;
        if (!m_b.inflater)
            return failure(Fault::Internal, e.path, ENOMEM);
        unsigned char *packed = m_b.in.get(e.compSize);
        unsigned char *plain = m_b.out.get(e.size);
        if (!decode(e.data, e.compSize, packed))
            return m_run.text.fault();
        size_t actual = 0;
        switch (libdeflate_deflate_decompress(m_b.inflater, packed, size_t(e.compSize), plain,
                                              size_t(e.size), &actual)) {
        case LIBDEFLATE_SUCCESS: break;
        case LIBDEFLATE_INSUFFICIENT_SPACE: return failure(Fault::TooLarge, e.path);
        default: return failure(Fault::Corrupt, e.path);
        }
        if (qint64(actual) != e.size || libdeflate_crc32(0, plain, actual) != e.crc)
            return failure(Fault::Corrupt, e.path);
        return write(e, out, plain, e.size);
    }
};

// A stored entry copied a chunk at a time.
class StoredRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) override
    {
        taken = true;
        if (e.compSize > e.size)
            return failure(Fault::TooLarge, e.path);
        if (e.compSize < e.size)
            return failure(Fault::Corrupt, e.path);
        unsigned char *chunk = m_b.in.get(kChunk);
        quint32 crc = 0;
        for (qint64 done = 0; done < e.size && !m_run.fault.failed();) {
            const qint64 c = std::min(kChunk, e.size - done);
            if (!m_run.text.decode(e.data + done, c, chunk, m_b.hex))
                return m_run.text.fault();
            crc = libdeflate_crc32(crc, chunk, size_t(c));
            if (Outcome o = write(e, out, chunk, c); !o.ok())
                return o;
            done += c;
        }
        if (!m_run.fault.failed() && crc != e.crc)
            return failure(Fault::Corrupt, e.path);
        return Outcome();
    }
};

// Any other method goes through libzip, which inflates and checks the
// entry; the worker's view of the archive is opened the first time an entry
// needs it.
class LibzipRoad : public InflaterBase {
public:
    using InflaterBase::InflaterBase;
    ~LibzipRoad() override
    {
        if (m_archive)
            zip_discard(m_archive);
    }
    Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) override
    {
        taken = true;
        Outcome o;
        if (!m_archive) {
            m_reader.reset(new HexReader(m_run.text));
            m_archive = m_reader->openArchive(o);
            if (!m_archive)
                return o;
        }
        m_reader->setLimit(e.data + e.compSize);
        zip_file_t *zf = zip_fopen_index(m_archive, e.index, 0);
        if (!zf)
            return LibzipFault(m_run.text, zip_get_error(m_archive), e.path);
        o = copy(zf, e, out);
        zip_fclose(zf);
        return o;
    }

private:
    Outcome copy(zip_file_t *zf, const EntryRecord &e, EntryOutput &out)
    {
        unsigned char *chunk = m_b.out.get(kChunk);
        qint64 total = 0;
        for (;;) {
            const qint64 want = std::min<qint64>(kChunk, e.size - total + 1);
            const zip_int64_t r = zip_fread(zf, chunk, zip_uint64_t(want));
            if (r < 0)
                return LibzipFault(m_run.text, zip_file_get_error(zf), e.path);
            if (r == 0)
                return total < e.size ? failure(Fault::Corrupt, e.path) : Outcome();
            total += r;
            if (total > e.size)
                return failure(Fault::TooLarge, e.path);
            Outcome o = write(e, out, chunk, r);
            if (!o.ok() || m_run.fault.failed())
                return o;
        }
    }

    std::unique_ptr<HexReader> m_reader;
    zip_t *m_archive = nullptr;
};

} // namespace

Buffers::Buffers() : inflater(libdeflate_alloc_decompressor()) {}

Buffers::~Buffers()
{
    libdeflate_free_decompressor(inflater);
    if (streamReady)
        inflateEnd(&stream);
}

bool InflaterBase::decode(qint64 pos, qint64 n, unsigned char *out)
{
    for (qint64 done = 0; done < n;) {
        const qint64 c = std::min(kChunk, n - done);
        if (!m_run.text.decode(pos + done, c, out + done, m_b.hex))
            return false;
        done += c;
    }
    return true;
}

Outcome InflaterBase::write(const EntryRecord &e, EntryOutput &out, const unsigned char *data, qint64 n)
{
    if (!out.write(data, n))
        return failure(Fault::WriteFailed, e.path, errno);
    m_run.written.fetch_add(n, std::memory_order_relaxed);
    return Outcome();
}

std::unique_ptr<Inflater> Inflater::make(Road road, InflateRun &run, Buffers &buffers)
{
    switch (road) {
    case Whole: return std::make_unique<WholeRoad>(run, buffers);
    case Stored: return std::make_unique<StoredRoad>(run, buffers);
    case StoredBlocks: return MakeStoredBlocksRoad(run, buffers);
    case Pieces: return MakePiecesRoad(run, buffers);
    case Stream: return MakeStreamRoad(run, buffers);
    case Libzip: return std::make_unique<LibzipRoad>(run, buffers);
    }
    return nullptr;
}

InflateRun::InflateRun(HexText &t, const Options &options)
    : text(t), wholeLeft(options.wholeMemory > 0 ? options.wholeMemory : kWholeMemory)
{
}

Inflaters::Inflaters(InflateRun &run) : m_run(run), m_buffers(new Buffers)
{
    for (int r = 0; r <= Inflater::Libzip; ++r)
        m_roads[r] = Inflater::make(Inflater::Road(r), run, *m_buffers);
}

Inflaters::~Inflaters() = default;

std::vector<unsigned char> &Inflaters::earlierBuffer()
{
    return m_buffers->earlier;
}

Outcome Inflaters::inflate(const EntryRecord &e, EntryOutput &out)
{
    bool taken = false;
    if (e.method == ZIP_CM_STORE)
        return m_roads[Inflater::Stored]->inflate(e, out, taken);
    if (e.method != ZIP_CM_DEFLATE)
        return m_roads[Inflater::Libzip]->inflate(e, out, taken);
    // Stored blocks are 5 bytes in 65,535 larger than their data.
    if (e.compSize > e.size) {
        const Outcome o = m_roads[Inflater::StoredBlocks]->inflate(e, out, taken);
        if (!o.ok() || taken)
            return o;
    }
    const qint64 need = e.size + e.compSize;
    qint64 left = m_run.wholeLeft.load();
    while (left >= need && !m_run.wholeLeft.compare_exchange_weak(left, left - need)) {
    }
    if (left >= need) {
        const Outcome o = m_roads[Inflater::Whole]->inflate(e, out, taken);
        m_buffers->in.keep(kKeptMemory);
        m_buffers->out.keep(kKeptMemory);
        m_run.wholeLeft.fetch_add(need);
        return o;
    }
    const Outcome o = m_roads[Inflater::Pieces]->inflate(e, out, taken);
    if (!o.ok() || taken)
        return o;
    return m_roads[Inflater::Stream]->inflate(e, out, taken);
}

} // namespace PackedPart
