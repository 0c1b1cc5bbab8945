#pragma once
// The commands of tarvello-setup. The options are read before anything is
// started; the run itself begins only once the start-up checks let it.

#include <QString>
#include <QStringList>

namespace Unattended {

// Exit statuses.
constexpr int Done = 0;       // everything was done
constexpr int Failed = 1;     // something was not done, was refused, or is left behind
constexpr int Usage = 2;      // wrong usage
constexpr int Refused = 3;    // another installer or the product is running

// "tarvello-setup: " and the message, on one line, on standard error.
void error(const QString &message);
// One line per step of the run, on standard error.
void step(const QString &what);
// How far an unpack has got, on standard error when it is a terminal.
void progress(qint64 done, qint64 total);

} // namespace Unattended

// What a command asks for, read from its arguments.
struct Command {
    QString name;                  // "install", "uninstall", "status" or "verify"
    QString projectsDir;           // install: --projects-dir, "" for the proposed one
    bool componentsGiven = false;  // install: --components was given
    bool program = false, productLink = false, helpLink = false, projects = false;
    bool withProjects = false;     // uninstall: --with-projects
    bool extra = false;            // verify: --extra
    QString user;                  // install, uninstall: --user, "" when not given
};

// Reads the command and its options; false with the reason in `why`.
bool ParseCommand(const QStringList &args, Command &command, QString &why);

// Runs install or uninstall once the start-up has let it go on: Done or
// Failed, and the summary for standard output.
int RunCommand(const Command &command, QString &summary);

// verify, which starts nothing and writes nothing: Done when the
// installation is whole, else Failed; one line per difference on standard
// output, then the summary.
int RunVerify(const Command &command);

// status: a query that writes nothing and needs no start-up beyond the
// names and paths (StartGlobals), so that it answers while the product or
// another installer runs, and for any user who can read the installation.
int RunStatus(QString &summary);
