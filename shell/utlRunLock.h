#pragma once
// The lock that one run of the installer at a time holds, whatever the name
// of its copy and whether it has windows.
//
// The superuser's runs keep it in a folder of their own that only root can
// write (below the system's run folder); other accounts share one in the
// machine's temporary folder. Either way the folders are opened one by one
// from the root of the disk without following links, and the lock file is
// used only when it is a plain file with one name (the superuser's, root's
// own): nothing another account prepared there is ever opened for writing,
// and a file the run did not make keeps its mode.
//
// The lock is a record lock (fcntl) on the file, so that the system names
// its holder. Byte 0 is the run; each run that takes part also locks the
// byte at 1 + its process id, its mark, from its very start until it ends:
// the run that holds byte 0 knows any other marked process for one that
// will not go on, and does not count it as a second installer.

#include <QString>

namespace RunLock {

// The lock file of this account's runs (below SETUP_ROOT when it is set).
QString Path();

// Opens the lock and marks this process as one that takes it; done once.
// False, with the French reason, when the lock cannot be used.
bool Mark(QString &why);

enum class Outcome { Held, Busy, Unusable };

// Marks this process and takes the run. Busy when another holds it: `why`
// then names that process and its account. Unusable when the lock cannot be
// used, with the reason. Held again at once when this process holds it.
Outcome Take(QString &why);

// Gives the run up, keeping the mark: a refused run lets the next one go on
// while its message is shown.
void Release();

// True when the process `pid` carries its mark on this account's lock.
bool Marked(long pid);

// "(processus N, compte NAME)", to name a process in a refusal.
QString ProcessText(long pid);

} // namespace RunLock
