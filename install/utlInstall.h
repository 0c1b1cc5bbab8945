#pragma once
// The work behind the installation and removal pages, apart from their
// widgets: the folders and files the runs touch, the checks of a chosen
// projects folder, and the runs themselves. Everything works on the global
// paths and service objects of shell/defGlVar.h; questions and messages go
// through ShowDial.

#include <QString>

#include <functional>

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

// Told when each part starts to unpack and how far it has got. The pages
// need neither; tarvello-setup shows both. Empty functions tell nobody.
using PartStartProc = std::function<void(const QString &part, const QString &dest)>;
using PartProgressProc = std::function<void(qint64 done, qint64 total)>;
void SetPartReporter(PartStartProc started, PartProgressProc progress);

// Whether the user's desktop folder is known; when it is not (no home
// folder), the journal says that the links are left alone.
bool DesktopKnown();

// Unpacks the packed part `part` into `dest`, made first with its parents.
// A part that cannot be unpacked has been reported to the user; it is
// recorded in the journal and the answer is false.
bool RunCopyPart(const QString &part, const QString &dest);

// The installation of the programs, the help and the chosen links. Each
// bundle is built whole beside the one in place, then takes its place in
// one step: a bundle whose parts cannot all be unpacked stays as it was.
// Nothing is written unless every part of the run fits on its disk, the
// projects part too when `projectsToo` (RunInstallProjects then does
// nothing either). Debris of earlier runs that were stopped goes first.
// False when a part could not be unpacked or a link is not as chosen.
bool RunInstallProgs(bool productLink, bool helpLink, bool projectsToo = false);
// The installation of the projects folder, file by file over what it
// holds, marking a reinstallation in its ini file. Until it is whole the
// folder does not count as filled. False when the part or the ini file
// could not be written (the user has been told).
bool RunInstallProjects();

// The removal of both bundles and both desktop links; each bundle is moved
// aside in one step, then deleted. False when any of them is left (see
// ProductLeftovers).
bool RunUninstallProgs();
// The removal of the projects folder; false when it was refused (the user
// has been told why) or when something of it is left.
bool RunUninstallProjects();

// The desktop links that are not as chosen ("lien non créé : …", "lien non
// supprimé : …"), looked for on the disk; each goes to the journal. None
// when the desktop is unknown.
QStringList LinkFaults(bool productLink, bool helpLink);
// The product's bundles and desktop links still there.
QStringList ProductLeftovers();
// A bundle folder that holds no file (nothing could be unpacked in it) goes.
void DropEmptyBundles();
