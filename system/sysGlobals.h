#pragma once
// Global state of a run: the service objects, the product's names and the
// folders it works on, shared by the pages, tarvello-setup and the core below
// them.

#include <QString>

class GenFiles;
class GenSys;
class PlDebug;

extern GenFiles *AppFiles;
extern GenSys *AppSys;
extern PlDebug *AppJnl;

extern QString AppName;
extern QString ProdName;
extern QString HelpName;
extern QString HelpAppName;
extern QString ProgPath;
extern QString HelpPath;
extern QString SharedDir;
extern QString ProjDir;
extern QString DesktopDir;
extern QString SetupDir;
extern QString SetupVersion;
extern QString CurrPage;

// The machine folders the installer writes to by default.
inline const char *const ApplicationsDir = "/Applications/";
inline const char *const SharedDataDir = "/Users/Shared/Tarvello";

// The settings key under which the installer records its folders.
QString ProductKey();

// A fixed absolute folder, taken below the sandbox folder named by SETUP_ROOT
// when that variable is set and not empty; otherwise the folder itself.
QString RootedPath(const QString &absolutePath);

// The sandbox folder, or "" when the machine's own folders are used.
QString SetupRoot();
