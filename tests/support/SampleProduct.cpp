/*
 * Writes and lists the sample product from one table, so the files on disk and the names a caller
 * expects cannot drift apart. A row with version 0 belongs to both versions, and other rows only
 * to their own.
 */
#include "SampleProduct.h"

#include "Sandbox.h"

namespace {

struct SampleFile {
    const char *folder;
    const char *path;
    int version;   // 0: in both versions
};

const SampleFile Files[] = {
    {"prog1", "Contents/MacOS/Tarvello", 0},
    {"prog1", "Contents/Info.plist", 0},
    {"prog1", "Contents/Resources/ancien module.dat", 1},
    {"prog1", "Contents/Resources/nouveau module.dat", 2},
    {"prog2", "Contents/MacOS/Tarvhelp", 0},
    {"prog2", "Contents/Info.plist", 0},
    {"aide", "index.html", 0},
    {"aide", "page v1.html", 1},
    {"aide", "pages/nouveautés v2.html", 2},
    {"data", "Projets/Exemple.prj", 0},
    {"data", "Reference/Modèle.ref", 0},
    {"data", "Tarvello.ini", 0},
};

QByteArray content(const SampleFile &f, int version)
{
    // The ini file is the same in both versions; the contents below carry the version number.
    if (QByteArray(f.path) == "Tarvello.ini")
        return SampleIni;
    // The programs are shell scripts that print their path and version when run.
    if (QByteArray(f.path).endsWith("MacOS/Tarvello") || QByteArray(f.path).endsWith("MacOS/Tarvhelp"))
        return QByteArray("#!/bin/sh\necho ") + f.path + " " + QByteArray::number(version) + "\n";
    return QByteArray(f.folder) + "/" + f.path + " version " + QByteArray::number(version) + "\n";
}

} // namespace

void writeSampleProduct(const QString &root, int version)
{
    // Nothing is deleted: version 2 written over version 1 leaves "page v1.html" behind.
    for (const SampleFile &f : Files)
        if (f.version == 0 || f.version == version)
            writeBytes(root + QLatin1Char('/') + QLatin1String(f.folder) + QLatin1Char('/')
                           + QString::fromUtf8(f.path),
                       content(f, version));
}

QStringList sampleFiles(const QString &folder, int version)
{
    QStringList out;
    for (const SampleFile &f : Files)
        if (folder == QLatin1String(f.folder) && (f.version == 0 || f.version == version))
            out << QString::fromUtf8(f.path);
    return out;
}
