#pragma once
// The deflaters of a pack: blocks of a file deflated on worker threads.
// Takes blocks of plain bytes, each with up to kDict bytes of the file before
// it; gives each block's raw Deflate bytes and CRC-32, such that the blocks of
// one file, in order, join into one Deflate stream.

#include <QtGlobal>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace PackedPart {

// Files are cut into blocks of kBlock bytes, each primed with the kDict bytes
// before it: Deflate looks no further back.
constexpr qint64 kBlock = 1024 * 1024;
constexpr qint64 kDict = 32 * 1024;

// One block of one file. Buffers are made once and reused: touching fresh
// memory costs more than deflating some data.
struct Block {
    size_t item = 0;
    qint64 dictLen = 0, len = 0;
    bool first = false, last = false;
    std::vector<unsigned char> in;     // up to kDict of context, then the data
    std::vector<unsigned char> out;
    qint64 outLen = 0;
    quint32 crc = 0;
    bool done = false;
};

// `count` blocks with room for any block, deflated or stored.
std::vector<Block> MakeBlocks(size_t count);

// Worker threads that deflate the blocks given to them, in any order. The
// workers are stopped and joined however the pack ends.
class Deflaters {
public:
    Deflaters() = default;
    ~Deflaters();
    Deflaters(const Deflaters &) = delete;
    Deflaters &operator=(const Deflaters &) = delete;

    // Starts up to `workers` threads; false when none could start.
    bool start(int workers);
    void give(Block *block);
    // Waits until `block` is deflated; false once any block failed.
    bool wait(const Block *block);

private:
    void loop();

    std::mutex m_lock;
    std::condition_variable m_work, m_done;
    std::deque<Block *> m_pending;
    bool m_stop = false;
    bool m_failed = false;
    std::vector<std::thread> m_threads;
};

} // namespace PackedPart
