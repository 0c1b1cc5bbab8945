#pragma once
// The start and the end of a run, apart from the welcome page: the service
// objects, the product's names and default folders, the checks for other
// running installers and products, the recorded projects folder and the
// journal. The welcome page and tarvello-setup both start this way; each
// tells a refusal in its own manner.

#include <QString>

// Why the sandbox folder named by SETUP_ROOT cannot be used, in French; ""
// when there is none or it exists or could be made.
QString SandboxRefusal();

// The file services, the names and the default paths, with nothing made.
void SetGlobalNames();

// The first steps, which write nothing: SetGlobalNames, the installer's own
// folder and its version.
void StartGlobals();

// The shared data folder, made if missing, and the system services (which
// load the settings store).
void StartServices();

// What refuses the start: another installer, a running product, or a lock
// that cannot be had at all.
enum class StartRefusal { None, Installer, Product, NoLock };

// Takes the lock that one run of the installer at a time holds
// (utlRunLock.h) for the life of the process. Installer when another run
// holds it, the message naming that run's process and account; NoLock when
// the lock cannot be used, with the reason. Nothing but the lock and its
// folders is ever made, and nothing that was there is changed.
StartRefusal RunLockRefusal(QString &message);

// Counts the other installers and the running products, once the lock is
// held; the refusal's French text goes to `message`, naming the process and
// the account of an installer. An installer that marked itself on the lock
// stops there and is not counted; one of this account that has not marked
// itself yet is waited for a moment, so that of two runs started together
// exactly one goes on.
StartRefusal InstancesRefusal(QString &message);

// The refusal shown while `count` copies of the product run.
QString ProductRunningMessage(int count);

// A refused start leaves every file as it was: the copy of the settings
// store loaded here is dropped, since the running installer or product may
// change the store meanwhile.
void DropStartSettings();

// The desktop folder, the recorded projects folder, and the journal, which
// receives the run's first line.
void StartJournal();

// Frees the system services, which saves the settings store, and closes the
// journal with the run's last line. Nothing is done twice.
void EndSetupRun();
