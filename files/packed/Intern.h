#pragma once
// What the packing and unpacking stages share: how a refusal is made, how
// many workers run, the first fault of several threads, and the record of a
// Deflate entry's pieces. Not for other units.

#include "files/packed/PackedPart.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstddef>
#include <mutex>

namespace PackedPart {

// Threads for `jobs` jobs: Options::threads, else one per core up to four;
// never more than there are jobs, never none.
int WorkerCount(const Options &options, qint64 jobs);

// A refusal naming the entry concerned and, for a clash, the other one.
inline Outcome failure(Fault fault, const QByteArray &entry = QByteArray(), int error = 0,
                       const QString &other = QString())
{
    Outcome o;
    o.fault = fault;
    o.entry = QString::fromUtf8(entry);
    o.error = error;
    o.other = other;
    return o;
}

// A Deflate entry of several blocks carries, in its central extra field, a
// record of this id: the plain size of each piece (32 bits), then the packed
// size of each piece but the last. Every piece but the last ends on a byte
// boundary, so a piece inflates on its own once the 32 KiB of plain data
// before it are put in front of it. Other tools skip the record.
constexpr quint16 kPiecesId = 0x5654;
// As many pieces as an extra field has room for beside the zip64 record.
constexpr size_t kMostPieces = 16000;

// The first failure of several threads: the others only learn that there
// was one and stop.
class FirstFault {
public:
    bool set(const Outcome &outcome);
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    Outcome get() const;

private:
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_lock;
    Outcome m_outcome;
};

} // namespace PackedPart
