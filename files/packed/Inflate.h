#pragma once
// The inflaters: one entry's bytes, read from the text, inflated, checked
// against the entry's size and checksum, and handed to its output.
//
// Takes: an entry's record (located by the layout), the part's text, the
// entry's output. Gives: every byte of the entry in order, or the fault
// (Corrupt, TooLarge, the text's own, WriteFailed...).

#include "files/packed/Layout.h"

#include <atomic>
#include <memory>

namespace PackedPart {

class EntryOutput;

// What the inflaters of every worker share.
struct InflateRun {
    // The memory for entries inflated whole is Options::wholeMemory.
    InflateRun(HexText &t, const Options &options);
    HexText &text;
    FirstFault fault;                 // the first failure: the others stop early
    std::atomic<qint64> written{0};   // bytes of files written, for the progress
    std::atomic<qint64> wholeLeft{0}; // memory left for entries inflated whole
};

struct Buffers;

class Inflater {
public:
    // The roads an entry can take.
    enum Road {
        Whole,          // Deflate, inflated in one go by libdeflate
        Stored,         // stored, copied a chunk at a time
        StoredBlocks,   // Deflate made only of stored blocks, copied likewise
        Pieces,         // Deflate in pieces (kPiecesId), a piece at a time by libdeflate
        Stream,         // Deflate, streamed through zlib
        Libzip,         // any other method
    };
    // A road's inflater, using the worker's `buffers`.
    static std::unique_ptr<Inflater> make(Road road, InflateRun &run, Buffers &buffers);
    virtual ~Inflater() = default;

    // Inflates `e` into `out`. With `taken` false the entry is not one for
    // this road (another kind of Deflate block, pieces that do not make up
    // the entry), and whatever was written has been taken back.
    virtual Outcome inflate(const EntryRecord &e, EntryOutput &out, bool &taken) = 0;
};

// One worker's inflaters and the buffers they share; picks each entry's
// road.
class Inflaters {
public:
    explicit Inflaters(InflateRun &run);
    ~Inflaters();
    Inflaters(const Inflaters &) = delete;
    Inflaters &operator=(const Inflaters &) = delete;

    // The entry's bytes, inflated and checked, into `out`.
    Outcome inflate(const EntryRecord &e, EntryOutput &out);
    // Where the earlier version's file is read, reused from entry to entry.
    std::vector<unsigned char> &earlierBuffer();

private:
    Outcome deflated(const EntryRecord &e, EntryOutput &out);

    InflateRun &m_run;
    std::unique_ptr<Buffers> m_buffers;
    std::unique_ptr<Inflater> m_roads[Inflater::Libzip + 1];
};

} // namespace PackedPart
