// The package's scripts. `installer` runs them as root, with the package's
// path, the install location, the target volume and the running system's
// root as $1 to $4, and logs what they print. Everything outside is taken as
// hostile: the search path and SETUP_ROOT are set here, every expansion is
// quoted, and the target must be a whole path to a folder.

#include "Pkg.h"

namespace Pkg {

namespace {

const char Head[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin:/usr/sbin:/sbin\n"
    "export PATH\n"
    "unset SETUP_ROOT\n";

// The account at the screen: the owner of the console, nobody at the login
// window or in the setup assistant. $1 is the console device.
const char ConsoleUser[] =
    "console_user() {\n"
    "  [ -e \"$1\" ] || return 0\n"
    "  case $(uname -s) in\n"
    "    Darwin) owner=$(stat -f %Su \"$1\" 2>/dev/null) ;;\n"
    "    *) owner=$(stat -c %U \"$1\" 2>/dev/null) ;;\n"
    "  esac\n"
    "  case $owner in\n"
    "    ''|-*|root|loginwindow|_mbsetupuser|UNKNOWN) return 0 ;;\n"
    "  esac\n"
    "  id -u \"$owner\" >/dev/null 2>&1 && printf '%s\\n' \"$owner\"\n"
    "  return 0\n"
    "}\n";

const char Location[] = "/Library/Application Support/Tarvello/Setup_Tarvello.app";

} // namespace

QByteArray PreinstallScript()
{
    QByteArray s(Head);
    s += "# Tarvello's files cannot be replaced while it runs: the package stops\n"
         "# before anything is installed.\n"
         "if pgrep -f '/Tarvello\\.app/Contents/MacOS/' >/dev/null 2>&1; then\n"
         "  echo \"Tarvello est ouvert : fermez-le, puis relancez l'installation.\"\n"
         "  exit 3\n"
         "fi\n"
         "exit 0\n";
    return s;
}

QByteArray PostinstallScript()
{
    QByteArray s(Head);
    s += ConsoleUser;
    s += "# Another volume than the running system's is the machine's root for\n"
         "# tarvello-setup, and its own console says who is at its screen.\n"
         "target=$3\n"
         "case $target in\n"
         "  /*) ;;\n"
         "  *) printf '%s\\n' \"Tarvello : volume cible invalide : « $target ».\"; exit 1 ;;\n"
         "esac\n"
         "if [ ! -d \"$target\" ]; then\n"
         "  printf '%s\\n' \"Tarvello : le volume cible « $target » n'est pas un dossier.\"\n"
         "  exit 1\n"
         "fi\n"
         "root=${target%/}\n"
         "if [ -n \"$root\" ]; then\n"
         "  SETUP_ROOT=$root\n"
         "  export SETUP_ROOT\n"
         "fi\n";
    s += QByteArray("setup=\"$root") + Location + "/Contents/MacOS/tarvello-setup\"\n";
    s += "if [ ! -x \"$setup\" ]; then\n"
         "  printf '%s\\n' \"Tarvello : installateur introuvable : $setup\"\n"
         "  exit 1\n"
         "fi\n"
         "user=$(console_user \"$root/dev/console\")\n"
         "if [ -n \"$user\" ]; then\n"
         "  printf '%s\\n' \"Tarvello : installation pour $user.\"\n"
         "  \"$setup\" install --user \"$user\"\n"
         "else\n"
         "  echo \"Tarvello : personne n'est connecté, installation sans liens sur le bureau.\"\n"
         "  \"$setup\" install\n"
         "fi\n"
         "status=$?\n"
         "case $status in\n"
         "  0) echo \"Tarvello : installation terminée.\" ;;\n"
         "  3) echo \"Tarvello : Tarvello ou un autre installateur est ouvert, rien n'a été installé.\" ;;\n"
         "  *) echo \"Tarvello : installation incomplète (code $status), voir les messages ci-dessus.\" ;;\n"
         "esac\n"
         "exit \"$status\"\n";
    return s;
}

QByteArray UninstallScript(const QString &identifier)
{
    QByteArray s(Head);
    s += ConsoleUser;
    s += QByteArray("app=\"") + Location + "\"\n";
    s += "setup=\"$app/Contents/MacOS/tarvello-setup\"\n"
         "if [ ! -x \"$setup\" ]; then\n"
         "  printf '%s\\n' \"Tarvello : installateur introuvable : $setup\"\n"
         "  exit 1\n"
         "fi\n"
         "user=$(console_user /dev/console)\n"
         "if [ -n \"$user\" ]; then\n"
         "  \"$setup\" uninstall --user \"$user\"\n"
         "else\n"
         "  \"$setup\" uninstall\n"
         "fi\n"
         "status=$?\n"
         "# The installer and its receipt go only once the product has gone.\n"
         "if [ \"$status\" -eq 0 ]; then\n"
         "  rm -rf \"$app\"\n"
         "  rmdir \"/Library/Application Support/Tarvello\" 2>/dev/null\n";
    // The identifier holds only letters, digits, dots and hyphens.
    s += "  pkgutil --forget '" + identifier.toUtf8() + "' >/dev/null 2>&1\n";
    s += "fi\n"
         "exit \"$status\"\n";
    return s;
}

} // namespace Pkg
