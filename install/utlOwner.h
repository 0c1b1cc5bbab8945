#pragma once
// Runs by the superuser, as fleet tools start them: what a run makes in a
// folder of another account is given to that account, as if it had run
// the installer itself. Only what the run made or replaced changes hands,
// and never through a link: every folder on the way is opened without
// following links, and each entry is changed without following its own.

#include <QList>
#include <QString>

#include <sys/types.h>

// The account a run works for below `path`: the owner of the nearest folder
// of it that exists, looked at before the run makes anything there.
struct Heir {
    bool active = false;    // a superuser's run in another account's folder
    uid_t uid = 0;
    gid_t gid = 0;
    QString base;           // that nearest existing folder
    dev_t dev = 0;          // and which folder it was
    ino_t ino = 0;
};
Heir HeirOf(const QString &path);

// Gives to the heir `path` and the folders the run made above it up to the
// heir's base, then the entries `relPaths` below `path` with the folders on
// their way: each only when it belongs to the superuser, that is, when this
// run made or replaced it. False when something could not be changed.
bool HandOver(const Heir &heir, const QString &path, const QList<QByteArray> &relPaths = {});

// The entries of a packed part, for HandOver; empty when it cannot be read.
QList<QByteArray> PartEntryPaths(const QString &part);

// The home folder of the account `name` in the user database; "" when there
// is no such account or it has no home.
QString AccountHome(const QString &name);
// The name of the account running this program.
QString CurrentAccountName();
bool RunBySuperuser();
