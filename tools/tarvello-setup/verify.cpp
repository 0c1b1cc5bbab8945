// verify: the installed bundles against the parts of the bundle this
// program sits in. A query: no store is loaded, no folder made, no journal
// opened, so it runs for any user who can read the installation, and beside
// a running product or installer.

#include "commands.h"

#include "install/utlVerify.h"
#include "system/sysGlobals.h"
#include "shell/utlSetup.h"
#include "system/sysPlatform.h"

#include <cstdio>

int RunVerify(const Command &c)
{
    SetGlobalNames();
    const QString exe = SysPlatform::ExecutablePath();
    SetupDir = exe.left(exe.lastIndexOf(QLatin1Char('/')) + 1);

    const VerifyOutcome outcome = VerifyInstallation(c.extra, [](const QString &changes, const QString &path) {
        std::printf("%s: %s\n", changes.toUtf8().constData(), path.toUtf8().constData());
    });
    for (const QString &why : outcome.failures)
        Unattended::error(why);
    QString summary;
    if (!outcome.failures.isEmpty())
        summary = QStringLiteral("Vérification impossible : un paquet de l'installateur est illisible.");
    else if (outcome.changed > 0)
        summary = QStringLiteral("Installation incomplète : ") + QString::number(outcome.changed)
                  + (outcome.changed == 1 ? QStringLiteral(" élément manquant ou modifié.")
                                          : QStringLiteral(" éléments manquants ou modifiés."));
    else
        summary = QStringLiteral("Installation complète.");
    if (c.extra && outcome.extras > 0)
        summary += QStringLiteral(" ") + QString::number(outcome.extras)
                   + (outcome.extras == 1 ? QStringLiteral(" élément en plus.") : QStringLiteral(" éléments en plus."));
    std::printf("%s\n", summary.toUtf8().constData());
    return outcome.whole() ? Unattended::Done : Unattended::Failed;
}
