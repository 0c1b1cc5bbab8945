// packsetup settings [FILE]: writes the plain document of a settings store
// to standard output, byte for byte as the installer keeps it (one byte per
// character, Latin-1). By default the store of the shared data folder,
// relocated by SETUP_ROOT like the installer's.

#include "commands.h"

#include "system/sysGlobals.h"
#include "system/clsSystem.h"

#include <cstdio>

int cmdSettings(const QStringList &args)
{
    if (args.size() > 1)
        return Packsetup::usage(QStringLiteral("settings [FILE]"));
    const QString path = args.isEmpty()
        ? RootedPath(QString::fromLatin1(SharedDataDir)) + QStringLiteral("/RegInfos.infos")
        : args.first();
    TBytes document;
    QString error;
    if (!ReadStoreDocument(path, document, error)) {
        Packsetup::error(error);
        return 1;
    }
    if (std::fwrite(document.constData(), 1, size_t(document.size()), stdout) != size_t(document.size())
        || std::fflush(stdout) != 0) {
        Packsetup::error(QStringLiteral("écriture impossible sur la sortie standard."));
        return 1;
    }
    return 0;
}
