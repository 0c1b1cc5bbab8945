#pragma once
// The running processes as the Mac's `ps -A` shows them, read from Linux's
// /proc: shared by the installer's own start-up checks and by the `ps`
// stand-in (tools/macps), so that both list alike. Plain C++: the stand-in
// links no Qt.

#include <string>
#include <vector>

namespace ProcFs {

// The ids of the running processes, in increasing order.
std::vector<long> Pids();

// The executable's full path, as macOS's "comm" column shows it; for a
// process whose executable cannot be read (another user's), its first
// argument, else its short name in parentheses. Characters that cannot be
// printed become "?", so that one process is one line. Empty when the
// process has ended.
std::string Comm(long pid);

// The parent's id, or -1 when the process has ended.
long Parent(long pid);

// Virtual and resident sizes in kilobytes; false when the process has ended.
bool Sizes(long pid, unsigned long long &vszKb, unsigned long long &rssKb);

} // namespace ProcFs
