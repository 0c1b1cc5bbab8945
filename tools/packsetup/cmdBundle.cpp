// packsetup bundle ...: not in this build.

#include "commands.h"

int cmdBundle(const QStringList &)
{
    Packsetup::error(QStringLiteral("la commande bundle n'est pas disponible."));
    return 2;
}
