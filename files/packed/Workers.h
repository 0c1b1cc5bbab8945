#pragma once
// The workers: the plan's files written on a few threads.
//
// Takes: the plan, the commit (told the name each file is made under), the
// part's text and the folder of the version being replaced, if any. Gives:
// every file written in full and checked, or the first fault (Cancelled when
// asked to stop), with the progress reported from the calling thread
// meanwhile. A file the same to the byte as the earlier version's at the
// same place is taken from there as a hard link, not written.

#include "files/packed/Commit.h"

namespace PackedPart {

Outcome WriteFiles(HexText &text, int rootFd, int earlierFd, const Plan &plan, Commit &commit,
                   const Options &options, int workers);

} // namespace PackedPart
