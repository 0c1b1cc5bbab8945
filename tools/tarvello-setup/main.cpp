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

const char kHelp[] =
    "Usage: tarvello-setup COMMAND [OPTIONS]\n"
    "\n"
    "Installs or removes Tarvello without a display, from the packed parts of\n"
    "the bundle it sits in (Setup_Tarvello.app/Contents/InstData).\n"
    "\n"
    "Commands:\n"
    "  install [--projects-dir DIR] [--components LIST]\n"
    "      Installs what LIST names, a comma-separated subset of\n"
    "      program,product-link,help-link,projects (the links need program).\n"
    "      By default: program and product-link, and projects unless the\n"
    "      projects folder already holds Projets and Reference. DIR, a whole\n"
    "      path, is by default the recorded projects folder, else the shared\n"
    "      data folder. Both folders are recorded before anything is installed.\n"
    "  uninstall [--with-projects]\n"
    "      Removes the program, its help and the desktop links; with\n"
    "      --with-projects, the recorded projects folder too.\n"
    "  status\n"
    "      Writes one \"key: value\" line each: install-dir, projects-dir (the\n"
    "      recorded folders, empty when none), installed-version (\"none\" when\n"
    "      the product is not installed), installer-version, product-link and\n"
    "      help-link (\"yes\" or \"no\"). \"\\\" and line breaks in a value are\n"
    "      written \"\\\\\" and \"\\n\".\n"
    "  --help\n"
    "      Shows this text.\n"
    "\n"
    "Like the windowed installer, every command refuses to start while another\n"
    "installer (windowed or not) or the product is running. tarvello-setup never\n"
    "waits for an answer: a question the windowed installer would ask is\n"
    "answered as giving up (\"Non\"), and its text goes to standard error.\n"
    "Standard error shows one line per step, and a percentage while a part is\n"
    "unpacked when it is a terminal; standard output only the final summary.\n"
    "\n"
    "Exit status: 0 done, 1 something could not be done or was refused (a\n"
    "missing or damaged part, a folder refused, a question given up), 2 wrong\n"
    "usage, 3 the start was refused (another installer or the product running).\n";

bool g_progressShown = false;
int g_troubles = 0;

// Every message and question of the run: nobody is there to answer.
QString answerAlone(const DialRequest &request)
{
    ++g_troubles;
    Unattended::error(request.mess);
    return DialGateway::giveUpAnswer(request);
}

int usage(const QString &why)
{
    Unattended::error(QStringLiteral("usage : ") + why + QStringLiteral(" (voir tarvello-setup --help)"));
    return Unattended::Usage;
}

} // namespace

namespace Unattended {

void error(const QString &message)
{
    QString line = message;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (g_progressShown)
        std::fputs("\n", stderr);
    g_progressShown = false;
    std::fprintf(stderr, "tarvello-setup: %s\n", line.toUtf8().constData());
}

void step(const QString &what)
{
    if (g_progressShown)
        std::fputs("\n", stderr);
    g_progressShown = false;
    std::fprintf(stderr, "%s\n", what.toUtf8().constData());
    std::fflush(stderr);
}

void progress(qint64 done, qint64 total)
{
    static const bool terminal = ::isatty(STDERR_FILENO);
    if (!terminal)
        return;
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    std::fprintf(stderr, "\r  %3d %% (%lld / %lld Mo)", percent, static_cast<long long>(done >> 20),
                 static_cast<long long>(total >> 20));
    g_progressShown = done < total;
    if (!g_progressShown)
        std::fputs("\n", stderr);
    std::fflush(stderr);
}

} // namespace Unattended

int main(int argc, char *argv[])
{
    SysPlatform::RaiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage(QStringLiteral("aucune commande"));
    if (args.contains(QStringLiteral("--help")) || args.first() == QLatin1String("-h")
        || args.first() == QLatin1String("help")) {
        std::fputs(kHelp, stdout);
        return Unattended::Done;
    }
    Command command;
    QString why;
    if (!ParseCommand(args, command, why))
        return usage(why);

    DialGateway::setPresenter(&answerAlone);
    why = SandboxRefusal();
    if (!why.isEmpty()) {
        Unattended::error(why);
        return Unattended::Refused;
    }
    StartGlobals();
    StartServices();
    if (InstancesRefusal(why) != StartRefusal::None) {
        Unattended::error(why);
        DropStartSettings();
        EndSetupRun();
        return Unattended::Refused;
    }
    StartJournal();
    SetPartReporter(
        [](const QString &part, const QString &dest) {
            Unattended::step(QStringLiteral("  Décompactage de ") + part + QStringLiteral(" dans ") + dest);
        },
        &Unattended::progress);

    QString summary;
    int status = RunCommand(command, summary);
    // The settings store is saved here for the last time: a failure counts.
    EndSetupRun();
    if (g_troubles > 0 && status == Unattended::Done) {
        status = Unattended::Failed;
        if (summary.endsWith(QLatin1Char('.'))) {
            summary.chop(1);
            summary += QStringLiteral(", avec des erreurs (voir la sortie d'erreur).");
        }
    }
    if (!summary.isEmpty())
        std::printf("%s\n", summary.toUtf8().constData());
    return status;
}
