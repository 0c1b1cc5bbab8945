#pragma once
// The commands of packsetup. Each takes the arguments that follow its name
// and returns the exit status: 0 done, 1 failed, 2 wrong usage. None ever
// asks a question: an error is one line on standard error.

#include <QString>
#include <QStringList>

int cmdPack(const QStringList &args);
int cmdUnpack(const QStringList &args);
int cmdSettings(const QStringList &args);
int cmdBundle(const QStringList &args);
int cmdPkg(const QStringList &args);

// Shared by the commands.
namespace Packsetup {

// Writes "packsetup: " and the message, on one line, to standard error.
void error(const QString &message);
// "packsetup: " and a usage line, then exit status 2.
int usage(const QString &line);
// A progress display on standard error when it is a terminal, else nothing.
void progress(qint64 done, qint64 total, const char *what);
bool progressShown();

} // namespace Packsetup
