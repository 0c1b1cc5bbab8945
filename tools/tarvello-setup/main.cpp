// tarvello-setup: installs or removes the product without a display, for the
// scripts of the people who deploy it. It starts as the windowed installer
// does, refuses what it refuses, and runs the same installation and removal;
// a question nobody can answer is given up, told on standard error, and
// makes the command fail.

#include "commands.h"

#include "dialogs/utlDialogs.h"
#include "install/utlInstall.h"
#include "shell/utlSetup.h"
#include "system/sysPlatform.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Printed as it stands on standard output. The options, the exit statuses and the "terminée."
// wording it quotes are fixed elsewhere, in ParseCommand, in the Unattended constants and in the
// run's summary, so a change there has to be repeated here.
const char kHelp[] =
    "Usage: tarvello-setup COMMAND [OPTIONS]\n"
    "\n"
    "Installs or removes Tarvello without a display, from the packed parts of\n"
    "the bundle it sits in (Setup_Tarvello.app/Contents/InstData).\n"
    "\n"
    "Commands:\n"
    "  install [--projects-dir DIR] [--components LIST] [--user NAME]\n"
    "      Installs what LIST names, a comma-separated subset of\n"
    "      program,product-link,help-link,projects, at least one (the links\n"
    "      need program).\n"
    "      By default: program and product-link (over an installed product,\n"
    "      the links that lead to it), and projects unless the\n"
    "      projects folder already holds Projets and Reference. DIR, a whole\n"
    "      path, is by default the recorded projects folder, else the shared\n"
    "      data folder; never a folder the removal could not delete (a system\n"
    "      folder or one inside it, an account's home, /Users/Shared, another\n"
    "      application). Both folders are recorded before anything is installed.\n"
    "  uninstall [--with-projects] [--user NAME]\n"
    "      Removes the program, its help and the desktop links; with\n"
    "      --with-projects, the recorded projects folder too, when it can be\n"
    "      the product's (it holds what the projects part puts there).\n"
    "      --user NAME: the desktop links go to NAME's desktop (see below).\n"
    "  status\n"
    "      Writes one \"key: value\" line each: install-dir, projects-dir (the\n"
    "      recorded folders, empty when none), installed-version (\"none\" when\n"
    "      the product is not installed, \" (incomplete)\" after the version\n"
    "      when a bundle lacks its program or version), installer-version,\n"
    "      product-link and help-link (\"yes\" or \"no\"). \"\\\" and line\n"
    "      breaks in a value are written \"\\\\\" and \"\\n\". status only\n"
    "      reads, and answers at any time.\n"
    "  verify [--extra]\n"
    "      Checks the installed bundles against the packed parts: every entry\n"
    "      must be there with its kind, size, CRC-32, executable bit and link\n"
    "      target. Writes one \"CHANGES: PATH\" line per entry missing or\n"
    "      changed, CHANGES being words among missing, kind, size, content,\n"
    "      link-target and mode joined by \",\", then a summary. Files the parts\n"
    "      lack (left by an earlier version) are allowed; --extra lists them\n"
    "      too, as \"extra: PATH\". Exits 0 when the installation is whole, 1\n"
    "      when it is not or a part cannot be read. Writes nothing, starts\n"
    "      beside a running installer or product; install repairs what it finds.\n"
    "  --help\n"
    "      Shows this text.\n"
    "\n"
    "Run by root, what a command makes in a folder of another account (the\n"
    "projects folder above all) is given to that account. The desktop links\n"
    "are those of the account named by --user; without it root makes and\n"
    "removes none, and says so. Other users may name only themselves with\n"
    "--user (else wrong usage, 2).\n"
    "\n"
    "Like the windowed installer, install and uninstall refuse to start while\n"
    "another installer (any copy, windowed or not, named by its process and\n"
    "account) or the product is running, and then write nothing; of two runs\n"
    "started together, one goes on. A lock file that is not a plain file with\n"
    "one name (root's own, for root) stops the run (1) and is left as it is.\n"
    "tarvello-setup never waits for an answer: a question the windowed\n"
    "installer would ask is answered as giving up (\"Non\"), and its text goes\n"
    "to standard error.\n"
    "Standard error shows one line per step, and a percentage while a part is\n"
    "unpacked when it is a terminal; standard output only the final summary:\n"
    "\"Installation terminée.\" only when every step was done, else what was not.\n"
    "\n"
    "Exit status: 0 done, 1 something could not be done, was refused or was\n"
    "left behind, named on standard error (a missing or damaged part, a folder\n"
    "refused, a bundle or link left, a link not made, a question given up),\n"
    "2 wrong usage, 3 another installer or the product is running.\n";

// True while a percentage stands on the terminal without its line break. error and step read it to
// end that line first; otherwise their text would be glued to the figures.
bool g_progressShown = false;
// The percentage last written for the part being unpacked; -1 before any.
int g_lastPercent = -1;
// Questions and messages given up during the run. main reads it at the end: one is enough to turn
// a finished run into a failure.
int g_troubles = 0;

// Every message and question of the run: nobody is there to answer.
QString answerAlone(const DialRequest &request)
{
    ++g_troubles;
    Unattended::error(request.mess);
    return DialGateway::giveUpAnswer(request);
}

// Returns the exit status as well as telling the reason, so that main can leave with a single
// return.
int usage(const QString &why)
{
    Unattended::error(QStringLiteral("usage : ") + why + QStringLiteral(" (voir tarvello-setup --help)"));
    return Unattended::Usage;
}

} // namespace

namespace Unattended {

// Keeps each message on one line, for scripts that read standard error line by line. The "\r\n"
// pairs go first: "a\r\nb" becomes "a b", whereas replacing "\n" first would leave the "\r"
// behind.
void error(const QString &message)
{
    QString line = message;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (g_progressShown)
        std::fputs("\n", stderr);
    // g_lastPercent is left alone here, unlike in step: the part goes on after an error, and its
    // percentage is written again only once it changes.
    g_progressShown = false;
    std::fprintf(stderr, "tarvello-setup: %s\n", line.toUtf8().constData());
}

void step(const QString &what)
{
    if (g_progressShown)
        std::fputs("\n", stderr);
    g_progressShown = false;
    // Forgets the previous part's figure. A part that ended at 100 would otherwise hide the 100 of
    // a small next part that reports only once.
    g_lastPercent = -1;
    std::fprintf(stderr, "%s\n", what.toUtf8().constData());
    std::fflush(stderr);
}

// Redraws one line in place for the part being unpacked. It relies on step having been called when
// the part began, which resets the last percentage.
void progress(qint64 done, qint64 total)
{
    // Asked once and kept for the whole run; into a file or a pipe no percentage is written at
    // all.
    static const bool terminal = ::isatty(STDERR_FILENO);
    if (!terminal)
        return;
    // An empty part counts as complete, which also avoids dividing by zero. The division rounds
    // down, so 199 of 200 bytes give 99, and 100 appears only when all is done.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    // The engine may report the same figure again, the end more than once.
    if (percent == g_lastPercent)
        return;
    g_lastPercent = percent;
    // The "\r" goes back to the start of the line to write over the previous figure. The shift by
    // 20 gives whole units of 1048576 bytes: 5242880 of 20971520 shows 25 % (5 / 20 Mo).
    std::fprintf(stderr, "\r  %3d %% (%lld / %lld Mo)", percent, static_cast<long long>(done >> 20),
                 static_cast<long long>(total >> 20));
    // The line stays open until the end is reached, then is closed here, so that the next step
    // finds nothing to finish.
    g_progressShown = done < total;
    if (!g_progressShown)
        std::fputs("\n", stderr);
    std::fflush(stderr);
}

} // namespace Unattended

// Goes from what touches least to what touches most: help and parsing, then the two queries, then
// the sandbox check, the lock and the search for other instances, and only then services, journal
// and the run. Each early return leaves before the later stages have begun, so moving a call up
// would make a refused or read-only command do more than it should.
int main(int argc, char *argv[])
{
    SysPlatform::RaiseOpenFileLimit();
    SysPlatform::SettleTimeZone();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(QStringLiteral("aucune commande"));
    // --help wins wherever it stands, even after an option that would be refused, since it is
    // looked for before parsing; "-h" and "help" count only in first place.
    if (args.contains(QStringLiteral("--help")) || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        std::fputs(kHelp, stdout);
        return Unattended::Done;
    }
    Command command;
    QString why;
    if (!ParseCommand(args, command, why))
        return usage(why);

    // Set before any start-up call below, so that a question asked through the gateway from then
    // on gets its giving-up answer instead of waiting.
    DialGateway::setPresenter(&answerAlone);
    // A query starts nothing: not even the sandbox folder is made.
    if (command.name == QLatin1String("verify"))
        return RunVerify(command);
    // Leaves before the lock is tried, which is why it can answer beside a running installer.
    // StartGlobals is still needed for the paths that RunStatus reads. When the store cannot be
    // read the summary stays empty, and only standard error speaks.
    if (command.name == QLatin1String("status")) {
        StartGlobals();
        QString summary;
        const int status = RunStatus(summary);
        if (!summary.isEmpty())
            std::printf("%s\n", summary.toUtf8().constData());
        return status;
    }
    why = SandboxRefusal();
    if (!why.isEmpty()) {
        Unattended::error(why);
        return Unattended::Failed;
    }
    StartGlobals();
    // The lock first: a start it refuses has written nothing.
    StartRefusal refusal = RunLockRefusal(why);
    // Asked only when the lock raised no objection, so that the lock's refusal and its text in
    // `why` are not overwritten.
    if (refusal == StartRefusal::None)
        refusal = InstancesRefusal(why);
    if (refusal != StartRefusal::None) {
        Unattended::error(why);
        // NoLock ends with 1, as a failure of this run; the other refusals end with 3, which a
        // script can take as a reason to try again later.
        return refusal == StartRefusal::NoLock ? Unattended::Failed : Unattended::Refused;
    }
    // Reached only once both checks have passed, so a refused start opens no services and no
    // journal.
    StartServices();
    StartJournal();
    QString summary;
    // Only install and uninstall get this far, verify and status having returned above.
    int status = RunCommand(command, summary);
    // The settings store is saved here for the last time: a failure counts.
    EndSetupRun();
    // Tested after EndSetupRun, so that a message raised while the run is being closed counts too.
    // A status of Done with one such message still exits with 1.
    if (g_troubles > 0 || status == Unattended::Failed) {
        status = Unattended::Failed;
        // A run that did all it was asked, but met a question nobody could
        // answer; a run that did not has said what it did not do.
        if (summary.endsWith(QLatin1String("terminée."))) {
            // Takes off the final full stop so the sentence can go on: "Installation terminée."
            // becomes "Installation terminée, avec des erreurs (voir la sortie d'erreur)."
            summary.chop(1);
            summary += QStringLiteral(", avec des erreurs (voir la sortie d'erreur).");
        }
    }
    if (!summary.isEmpty())
        std::printf("%s\n", summary.toUtf8().constData());
    return status;
}
