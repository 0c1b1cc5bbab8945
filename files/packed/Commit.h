#pragma once
// The commit: an unpack's changes to the destination as one transaction.
//
// Takes: the plan, the destination's descriptor, and the name each file
// was made under by the workers. Gives: the part in place whole (files put
// in place, links made, hidden top-level folders published, everything
// flushed when asked), or, on any failure before that, the destination as it
// was: the whole-or-nothing promise of an unpack is kept here.
//
// Files are made under temporary names beside their targets and put in
// place at the end, or, in a folder nobody sees yet (a fresh destination, a
// hidden top-level folder), straight under their own names.

#include "files/packed/Plan.h"
#include "files/packed/Walker.h"

namespace PackedPart {

class Commit {
public:
    Commit(int rootFd, const Plan &plan);
    // Rolls back whatever was not completed.
    ~Commit();
    Commit(const Commit &) = delete;
    Commit &operator=(const Commit &) = delete;

    // Takes away the temporary files of an earlier unpack or save that was
    // killed, in every folder the part writes into that is already there.
    void clearLeftovers();
    // Makes the plan's folders, the new top-level ones under temporary
    // names.
    Outcome makeFolders();
    // Top-level folders -> the temporary names they hide under meanwhile.
    const HiddenTops &hidden() const { return m_hidden; }

    // Entry `i`'s file was made under `name` (its own when direct), for
    // complete() to put in place or rollBack() to take away. Workers call it
    // at once, each for its own entries.
    void made(size_t i, const QByteArray &name) { m_temp[i] = name; }
    void unmade(size_t i) { m_temp[i].clear(); }

    // Every file is written and checked: each one is put in place (on two
    // threads when `helped`), then the links are made, the hidden folders
    // published and, with `flush`, everything flushed to the disk.
    Outcome complete(bool flush, bool helped);
    // Takes back what the part made. Files already put in place, once
    // complete() has started, stay, and so do the folders holding them.
    void rollBack();

private:
    Outcome putFilesInPlace(bool helped);
    Outcome makeLinks();
    Outcome publish();
    Outcome flushFolders();

    int m_root;
    const Plan &m_plan;
    HiddenTops m_hidden;
    std::vector<QByteArray> m_madeFolders;
    std::vector<QByteArray> m_temp;   // per entry, the name made and not yet in place
    bool m_done = false;
};

} // namespace PackedPart
