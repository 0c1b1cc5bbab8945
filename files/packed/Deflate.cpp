// The deflaters of a pack: each block deflated whole, joined to the blocks
// around it, or stored when deflating would not pay.

#include "files/packed/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace PackedPart {

namespace {

constexpr qint64 kStoredChunk = 65535;

// Incompressible data (already compressed images, archives, binaries full
// of tables) costs deflate most of its time for nothing; a quick trial on a
// few samples tells it apart, and it is then written as stored blocks.
bool looksIncompressible(z_stream &probe, std::vector<unsigned char> &scratch,
                         const unsigned char *data, qint64 len)
{
    constexpr qint64 kSample = 8192;
    if (len < 3 * kSample)
        return false;
    deflateReset(&probe);
    probe.next_out = scratch.data();
    probe.avail_out = uInt(scratch.size());
    for (int s = 0; s < 3; ++s) {
        probe.next_in = const_cast<unsigned char *>(data + (len - kSample) * s / 2);
        probe.avail_in = uInt(kSample);
        deflate(&probe, s == 2 ? Z_FINISH : Z_NO_FLUSH);
    }
    return probe.total_out * 100 >= 3 * kSample * 97;
}

void storeBlocks(Block &block, const unsigned char *data)
{
    unsigned char *o = block.out.data();
    qint64 left = block.len;
    do {
        const qint64 c = std::min(left, kStoredChunk);
        left -= c;
        *o++ = (block.last && left == 0) ? 1 : 0;
        *o++ = c & 0xFF;
        *o++ = (c >> 8) & 0xFF;
        *o++ = ~c & 0xFF;
        *o++ = (~c >> 8) & 0xFF;
        std::memcpy(o, data, size_t(c));
        o += c;
        data += c;
    } while (left > 0);
    block.outLen = o - block.out.data();
}

// A file held in one block is deflated whole by libdeflate, faster than zlib
// and as small; the blocks of a larger file go through zlib, which can prime
// each with the end of the one before and join them into one stream.
struct BlockCompressor {
    z_stream main{}, probe{};
    libdeflate_compressor *whole = libdeflate_alloc_compressor(6);
    std::vector<unsigned char> scratch;
    bool ready = false;

    BlockCompressor()
    {
        ready = deflateInit2(&main, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                && deflateInit2(&probe, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK
                && whole;
        scratch.resize(64 * 1024);
    }
    ~BlockCompressor()
    {
        deflateEnd(&main);
        deflateEnd(&probe);
        libdeflate_free_compressor(whole);
    }
    BlockCompressor(const BlockCompressor &) = delete;
    BlockCompressor &operator=(const BlockCompressor &) = delete;

    bool compress(Block &block)
    {
        const unsigned char *data = block.in.data() + block.dictLen;
        block.crc = quint32(crc32(0, data, uInt(block.len)));
        if (block.len == 0) {
            block.out[0] = 0x03;   // an empty final block
            block.out[1] = 0x00;
            block.outLen = 2;
            return true;
        }
        if (looksIncompressible(probe, scratch, data, block.len)) {
            storeBlocks(block, data);
            return true;
        }
        if (block.first && block.last) {
            block.outLen = qint64(libdeflate_deflate_compress(whole, data, size_t(block.len),
                                                            block.out.data(), block.out.size()));
            if (block.outLen == 0 || block.outLen > block.len + 5 * (block.len / kStoredChunk + 1))
                storeBlocks(block, data);
            return true;
        }
        if (deflateReset(&main) != Z_OK
            || (block.dictLen && deflateSetDictionary(&main, block.in.data(), uInt(block.dictLen)) != Z_OK))
            return false;
        main.next_in = const_cast<unsigned char *>(data);
        main.avail_in = uInt(block.len);
        main.next_out = block.out.data();
        main.avail_out = uInt(block.out.size());
        const int rc = deflate(&main, block.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (block.last ? rc != Z_STREAM_END : (rc != Z_OK || main.avail_in != 0))
            return false;
        block.outLen = qint64(block.out.size()) - main.avail_out;
        // Deflate can lose on data the trial did not catch; stored blocks
        // never grow by more than five bytes in 64 KiB.
        if (block.outLen > block.len + 5 * (block.len / kStoredChunk + 1))
            storeBlocks(block, data);
        return true;
    }
};

} // namespace

std::vector<Block> MakeBlocks(size_t count)
{
    z_stream probe{};
    deflateInit2(&probe, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    const uLong bound = deflateBound(&probe, uLong(kBlock)) + 64;
    deflateEnd(&probe);
    std::vector<Block> blocks(count);
    for (Block &b : blocks) {
        b.in.resize(size_t(kDict + kBlock));
        b.out.resize(std::max<size_t>(bound, size_t(kBlock + 5 * (kBlock / kStoredChunk + 1))));
    }
    return blocks;
}

Deflaters::~Deflaters()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_stop = true;
        m_work.notify_all();
    }
    for (std::thread &t : m_threads)
        t.join();
}

bool Deflaters::start(int workers)
{
    try {
        for (int t = 0; t < workers; ++t)
            m_threads.emplace_back([this] { loop(); });
    } catch (...) {
        // Fewer workers, as long as there is one.
    }
    return !m_threads.empty();
}

void Deflaters::give(Block *block)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_pending.push_back(block);
    m_work.notify_one();
}

bool Deflaters::wait(const Block *block)
{
    std::unique_lock<std::mutex> l(m_lock);
    m_done.wait(l, [&] { return block->done || m_failed; });
    return !m_failed;
}

void Deflaters::loop()
{
    try {
        BlockCompressor c;
        for (;;) {
            Block *block;
            {
                std::unique_lock<std::mutex> l(m_lock);
                m_work.wait(l, [&] { return m_stop || !m_pending.empty(); });
                if (m_stop)
                    return;
                block = m_pending.front();
                m_pending.pop_front();
            }
            const bool ok = c.ready && c.compress(*block);
            std::lock_guard<std::mutex> l(m_lock);
            block->done = true;
            if (!ok)
                m_failed = true;
            m_done.notify_all();
        }
    } catch (...) {
        std::lock_guard<std::mutex> l(m_lock);
        m_failed = true;
        m_stop = true;
        m_done.notify_all();
    }
}

} // namespace PackedPart
