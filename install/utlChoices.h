#pragma once
// The rules of the directory and component pages, below them, so that the
// pages and tarvello-setup decide alike: which operations are proposed,
// which go together, and how a chosen folder is made.

#include <QString>

// The operations of the component page.
struct InstallChoice {
    bool program = false;       // the product, its help bundle and help folder
    bool productLink = false;   // the desktop link to the product
    bool helpLink = false;      // the desktop link to the help
    bool projects = false;      // the projects folder's first content
};

// What the component page proposes: the program and its link, and the
// projects folder's content unless `projDir` already holds it whole. Over
// an installed product (ProgPath), each desktop link of DesktopDir is
// proposed when it exists and leads to its bundle.
InstallChoice DefaultChoice(const QString &projDir);

// The desktop links are made only with the program.
bool LinksAllowed(const InstallChoice &choice);

// The choice once the program's box is set to `on`: its link follows it,
// the help's link is left unchecked.
InstallChoice WithProgram(InstallChoice choice, bool on);

// Makes a chosen folder with its parents, as both front ends do before
// recording it; false when it is still not there. Run by the superuser in
// another account's folder, what it made is that account's.
bool MakeChosenDir(const QString &path);
// The French message of a folder that could not be made.
QString DirNotMadeMessage(const QString &path);
