#pragma once
// What the inflaters' own sources share; not for the other stages.

#include "files/packed/Inflate.h"

#include <libdeflate.h>
#include <zlib.h>

namespace PackedPart {

// Entries are read from the text a chunk of this many archive bytes at a
// time.
constexpr qint64 kChunk = 1024 * 1024;

// One worker's reusable buffers: touching fresh memory costs more than
// inflating into memory already used.
struct Buffers {
    // Packed and plain bytes: a chunk each for streamed entries, a piece
    // each for entries in pieces, or a whole entry. One entry at a time
    // uses them, so every road shares the same two.
    Scratch in, out;
    Scratch hex;
    std::vector<unsigned char> earlier;   // pieces of an earlier file
    libdeflate_decompressor *inflater = nullptr;
    z_stream stream{};
    bool streamReady = false;
    Buffers();
    ~Buffers();
    Buffers(const Buffers &) = delete;
    Buffers &operator=(const Buffers &) = delete;
};

class InflaterBase : public Inflater {
public:
    InflaterBase(InflateRun &run, Buffers &buffers) : m_run(run), m_b(buffers) {}

protected:
    // Archive bytes [pos, pos + n) decoded into `out`, a chunk at a time so
    // that the text read for them stays small.
    bool decode(qint64 pos, qint64 n, unsigned char *out);
    // Plain bytes to the output, counted as written.
    Outcome write(const EntryRecord &e, EntryOutput &out, const unsigned char *data, qint64 n);

    InflateRun &m_run;
    Buffers &m_b;
};

std::unique_ptr<Inflater> MakeStoredBlocksRoad(InflateRun &run, Buffers &buffers);
std::unique_ptr<Inflater> MakePiecesRoad(InflateRun &run, Buffers &buffers);
std::unique_ptr<Inflater> MakeStreamRoad(InflateRun &run, Buffers &buffers);

} // namespace PackedPart
