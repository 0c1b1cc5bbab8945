#pragma once
// The work behind the installation and removal pages, apart from their
// widgets: the folders and files the runs touch and the checks of a chosen
// projects folder, on the global paths and service objects of
// system/sysGlobals.h. The runs themselves are in install/utlRun.h.

#include <QString>

// The ini file's presentation flag, as unpacked and after a reinstallation.
inline const char *const PresFlagFirst = "<pres><disp>O</disp></pres>";
inline const char *const PresFlagAgain = "<pres><disp>N</disp></pres>";

// A folder joined with a name (and an extension): the folder is taken as it
// is, the name may use the portable "|" separator. A folder chosen by the
// user may hold a "|" of its own, which must stay a character of its name.
QString JoinPath(const QString &dir, const QString &name, const QString &ext = QString());

// The folder "InstData" beside SetupDir, and a packed part's file in it.
QString InstDataDir();
QString PartPath(const QString &part);
// The help folder inside the product bundle, the two desktop links, the
// projects' ini file.
QString HelpFolder();
QString ProductLinkPath();
QString HelpLinkPath();
QString ProjectsIniPath();

// The projects folder already holds both "Projets" and "Reference" (names
// compared exactly, case included), and no fill of it was stopped half-way.
bool ProjectsFolderFilled(const QString &dir);

// Why the directory page cannot accept this projects folder, in French; ""
// when it can. A folder must be given by its whole path, must be none that
// the removal would refuse as never the product's (a folder of the system
// or inside one, the home folder of an account or a folder holding one, the
// machine's shared folder, the applications folder and what it holds but
// the product's bundles), and the settings store must be able to record it
// as it is.
QString ProjDirRefusal(const QString &dir);

// Why the removal run must not delete this projects folder, in French; ""
// when it may: a path that is not whole, the root of the disk, the user's
// home folder, a mount point, any folder refused above, a folder holding
// one of these, or a folder holding none of the top-level names of the
// projects part (it never was a projects folder).
QString ProjDirRemovalRefusal(const QString &dir);

// Removes the projects folder `dir` unless ProjDirRemovalRefusal refuses it,
// or the way to it passes a link another account could have made, or it is
// replaced while it is judged; the refusal's text, "" when it went or was
// not there.
QString RemoveProjDir(const QString &dir);

// The chosen folders become the global paths, the help bundle beside the
// product bundle, and are recorded in the settings store. A value the store
// cannot keep has been reported by it; when they could not be recorded, the
// journal says so.
void RecordInstallDirs(const QString &progPath, const QString &projDir);

// A journal line, when the journal exists.
void JournalLine(const QString &line);

// The mark left in the projects folder while it is filled.
inline const char *const FillingMarker = ".Tarvello-remplissage";
