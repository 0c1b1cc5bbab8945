#pragma once
// The installed bundles checked against the packed parts that the installer
// carries, entry by entry, from the parts' own records. Nothing is written:
// neither the settings store nor the journal is touched.

#include <QString>
#include <QStringList>

#include <functional>

// Told of each entry missing or changed, and of each extra with `extras`:
// the change words ("missing", "kind", "size", "content", "link-target",
// "mode", "extra") and the installed path.
using VerifyLineProc = std::function<void(const QString &changes, const QString &path)>;

struct VerifyOutcome {
    int changed = 0;        // entries missing or changed
    int extras = 0;         // what the parts lack, counted with `extras` only
    QStringList failures;   // parts that could not be read, in French
    bool whole() const { return changed == 0 && failures.isEmpty(); }
};

// The product bundle (part Prog1), its help folder (Aide) and the help
// bundle (Prog2), at the global paths. With `extras`, what they hold beyond
// the parts is told too; it never makes the installation incomplete.
VerifyOutcome VerifyInstallation(bool extras, const VerifyLineProc &line);
