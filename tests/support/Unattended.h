#pragma once
// Installer bundles of the sample product, made by packsetup bundle, and
// tarvello-setup run from them as an administrator's script runs it: in a
// sandbox, with no display and no Qt platform chosen for it.

#include <QString>
#include <QStringList>

struct ProgramRun {
    int status = -1;   // -1: did not end normally
    QString out, err;
};

// Builds the installer bundle `bundle`, labelled `version`, from the four
// folders prog1, prog2, aide and data of `sources`.
bool makeBundle(const QString &sources, const QString &version, const QString &bundle);

// Runs the bundle's tarvello-setup with SETUP_ROOT and HOME set, DISPLAY
// and QT_QPA_PLATFORM unset.
ProgramRun runUnattended(const QString &bundle, const QString &root, const QString &home,
                         const QStringList &args);

// "--user" and the name of the account running the test: the desktop links
// of a run go to its own desktop (HOME's) even when the suite runs as root.
QStringList asCaller();

// runUnattended under the account `account` (its group too) when it is not -1;
// the caller must be the superuser.
ProgramRun runUnattendedAs(int account, const QString &bundle, const QString &root,
                           const QString &home, const QStringList &args);
