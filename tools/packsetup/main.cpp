// packsetup: the command-line tool of the people who ship the product. It
// runs the installer's own file services, so what it packs is exactly what
// the installer unpacks.

#include "commands.h"
#include "dialogs/utlDialogs.h"
#include "system/sysPlatform.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

// Picks the command named by the first argument, passes the rest to its function and returns that
// function's result as the exit status. The helpers in Packsetup write to standard error, which
// leaves standard output to the help text and to what a command produces. Progress and errors
// share that stream, so g_shown records whether a progress line is still open, and error() closes
// it before writing its message.
const char kHelp[] =
    "Usage: packsetup COMMAND ARGUMENTS...\n"
    "\n"
    "Commands:\n"
    "  pack DIR PART.txt\n"
    "      Packs every file below the folder DIR into the packed part PART.txt\n"
    "      (a zip archive written in upper-case hexadecimal), replacing it whole.\n"
    "      Symbolic links are stored as links; a link that leads outside DIR or\n"
    "      nowhere, or two names that differ only by letter case or accents,\n"
    "      make the packing fail.\n"
    "  unpack PART.txt DIR\n"
    "      Makes the folder DIR with its parents, then unpacks PART.txt into it.\n"
    "      Files of the same names are replaced, other files stay; links are made\n"
    "      as links when they lead inside DIR. A damaged or unsafe part is refused\n"
    "      as a whole and nothing in DIR changes.\n"
    "  settings [FILE]\n"
    "      Writes the plain document of a settings store to standard output (by\n"
    "      default the installer's own, in the shared data folder).\n"
    "  bundle --version V --prog1 DIR --prog2 DIR --aide DIR --data DIR OUT.app\n"
    "      Builds the installer bundle OUT.app, version V, carrying the four\n"
    "      parts packed from the given folders.\n"
    "  --help\n"
    "      Shows this text.\n"
    "\n"
    "packsetup never asks a question. An error is one line on standard error.\n"
    "Long packs and unpacks show their progress on standard error when it is a\n"
    "terminal.\n"
    "\n"
    "Exit status: 0 done, 1 failed (a missing, damaged or refused part, a folder\n"
    "that cannot be made or read), 2 wrong usage.\n";

} // namespace

namespace Packsetup {

void error(const QString &message)
{
    QString line = message;
    // The pair goes first: replacing the line feed alone would leave a carriage return, which
    // sends a terminal back to the start of the line.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // An unfinished progress line has no newline yet, and the message would be glued to its end.
    if (progressShown())
        std::fputs("\n", stderr);
    std::fprintf(stderr, "packsetup: %s\n", line.toLocal8Bit().constData());
}

int usage(const QString &line)
{
    error(QStringLiteral("usage: packsetup ") + line + QStringLiteral(" (see packsetup --help)"));
    return 2;
}

// True while the last progress line drawn still waits for its newline.
static bool g_shown = false;

bool progressShown() { return g_shown; }

void progress(qint64 done, qint64 total, const char *what)
{
    // Asked once, at the first call; the answer holds for the whole run.
    static const bool terminal = ::isatty(STDERR_FILENO);
    if (!terminal)
        return;
    // A total of zero counts as finished, which also avoids dividing by it. With 50 MiB done of
    // 200 MiB this gives 25, and the shifts by 20 bits below show 50 / 200.
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    std::fprintf(stderr, "\r%s : %3d %% (%lld / %lld Mo)", what, percent,
                 static_cast<long long>(done >> 20), static_cast<long long>(total >> 20));
    // Reaching the total ends the line, so a later error does not add an empty one.
    g_shown = done < total;
    if (!g_shown)
        std::fputs("\n", stderr);
    std::fflush(stderr);
}

} // namespace Packsetup

int main(int argc, char **argv)
{
    // Whatever the file services would ask goes nowhere: without a presenter
    // the gateway answers by giving up.
    DialGateway::setPresenter({});
    SysPlatform::RaiseOpenFileLimit();
    SysPlatform::SettleTimeZone();
    QStringList args;
    // Decoded the way QFile encodes names, so a path with accents leads back to the same file.
    // Starting at 1 skips the program's own name.
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    if (args.isEmpty()) {
        Packsetup::error(QStringLiteral("aucune commande (see packsetup --help)"));
        return 2;
    }
    // Taken out of the list, so each command finds its own first argument at index 0.
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")
        || command == QLatin1String("help")) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (command == QLatin1String("pack"))
        return cmdPack(args);
    if (command == QLatin1String("unpack"))
        return cmdUnpack(args);
    if (command == QLatin1String("settings"))
        return cmdSettings(args);
    if (command == QLatin1String("bundle"))
        return cmdBundle(args);
    if (command == QLatin1String("pkg"))
        return cmdPkg(args);
    Packsetup::error(QStringLiteral("commande inconnue « ") + command
                     + QStringLiteral(" » (see packsetup --help)"));
    return 2;
}
