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

// The file services, the names and the default paths, with nothing made:
// enough for a query that writes nothing.
void SetGlobalNames();

// The first steps: SetGlobalNames, and the shared data folder, made if
// missing.
void StartGlobals();

// The system services (which load the settings store), the installer's own
// folder and its version.
void StartServices();

// What refuses the start: another installer, or a running product.
enum class StartRefusal { None, Installer, Product };

// Counts the other installers and the running products; the refusal's
// French text goes to `message`.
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
